#!/usr/bin/env bash
# qxapo-ctl.exe serve under Wine, on the endpoint Wine makes of ALSA's null device, reached from
# the Linux side with curl: the page with the token in its address, the refusals (no token, a
# wrong one, a foreign Host or Origin, a preset name that leaves its folder), the endpoints, a
# change through the API read back by the tool itself, a preset saved into a folder named outside
# the ANSI code page, and the stop on Ctrl-C (Wine turns SIGINT into the console's event) with the
# server's exit status.
# Usage: serve_check.sh QXAPO_CTL_EXE
set -euo pipefail
ctl=$(realpath "$1")

# shellcheck source=tests/win32/tool_check_helpers.sh
source "$(dirname "${BASH_SOURCE[0]}")/tool_check_helpers.sh"

work=$(mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
wine_reg delete 'HKLM\Software\Velmora' /f >/dev/null 2>&1 || true

# The default endpoint's id and name, given a device number as a user's first change would.
volume=$(run --json volume) || fail "volume exited $?"
id=$(sed -n 's/.*"endpoint": "{0.0.0.00000000}\.\(.*\)".*/\1/p' <<<"$volume")
name=$(run volume)
name=${name%: volume *}
if [ -z "$id" ] || [ -z "$name" ]; then
  echo "FAIL: Wine gives no endpoint (volume: $volume)"
  exit 1
fi
run device map "$name" 5 >/dev/null || fail "device map exited $?"

presets="$work/réglages-α"
: >serve.out
: >serve.err
"$(wine_loader)" "$ctl" serve --port 0 --presets "$(winepath -w "$presets")" >serve.out 2>serve.err &
server=$!
url=""
for _ in $(seq 100); do
  url=$(tr -d '\r' <serve.out | grep -o 'http://127\.0\.0\.1:[0-9]*/?token=[0-9a-f]*' || true)
  [ -n "$url" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "FAIL: serve printed no address: $(cat serve.out serve.err)"
  exit 1
fi
port=${url#http://127.0.0.1:}
port=${port%%/*}
token=${url##*token=}
base="http://127.0.0.1:$port"
origin="Origin: $base"

# The status of a request (curl's own arguments after the path), its body left in body.txt.
http() {
  local path=$1
  shift
  curl -s -o body.txt -w '%{http_code}' --max-time 5 "$@" "$base$path" || echo 000
}
expect() {
  local want=$1 what=$2 got
  shift 2
  got=$(http "$@")
  [ "$got" = "$want" ] || fail "$what: HTTP $got, not $want ($(head -c 200 body.txt))"
}
with_token=(-H "X-QXAPO-Token: $token")
json=(-H "Content-Type: application/json")

# The page from the printed address, which sets the token's cookie.
expect 200 "the page with its token" "/?token=$token" -D headers.txt
grep -qi '<html' body.txt || fail "the page is not HTML: $(head -c 200 body.txt)"
grep -qi '^Set-Cookie: qxapo_token=' headers.txt || fail "the page set no token cookie"

# Every refusal, and the one-line JSON error of the API's.
while IFS='|' read -r want what path method extra; do
  args=()
  [ "$method" = POST ] && args+=(-X POST "${json[@]}" -d "$extra")
  [ "$method" = GET ] && [ -n "$extra" ] && args+=(-H "$extra")
  case "$what" in
    *"wrong token"*) args+=(-H "X-QXAPO-Token: ${token//?/0}") ;;
    *"no token"*) ;;
    *) args+=("${with_token[@]}") ;;
  esac
  [[ "$what" = *"foreign Origin"* ]] && args+=(-H "Origin: http://evil.example")
  [[ "$what" != *"foreign Origin"* && "$method" = POST ]] && args+=(-H "$origin")
  expect "$want" "$what" "$path" "${args[@]}"
  if [[ "$path" = /api/* ]]; then
    grep -q '^{"error":' body.txt || fail "$what: not a JSON error: $(head -c 200 body.txt)"
  fi
done <<EOF
403|an API call with no token|/api/endpoints|GET|
403|an API call with a wrong token|/api/endpoints|GET|
403|the page with a wrong token|/?token=0|GET|
403|a foreign Host|/api/endpoints|GET|Host: evil.example:$port
403|a change from a foreign Origin|/api/command|POST|{"endpoint":"$id","args":["eq","preamp","-3dB"]}
400|a preset name that leaves its folder|/api/presets/save|POST|{"endpoint":"$id","name":"../out"}
400|a value out of range|/api/command|POST|{"endpoint":"$id","args":["eq","preamp","+400dB"]}
EOF
[ ! -e "$work/out.json" ] || fail "a preset was written outside its folder"

expect 200 "the endpoints" /api/endpoints "${with_token[@]}"
grep -qF "\"id\":\"$id\"" body.txt || fail "the endpoints do not list $id: $(cat body.txt)"

# A change through the API, read back by the tool: the blocks it leaves are those the same
# command typed on a fresh store leaves, the preamp's -3 dB among them (-3.0 as a float is
# 0xC0400000).
blocks() { run block show | grep -v ParamTime; }
expect 200 "eq preamp -3dB" /api/command "${with_token[@]}" "${json[@]}" -H "$origin" \
  -d "{\"endpoint\":\"$id\",\"args\":[\"eq\",\"preamp\",\"-3dB\"]}"
from_api=$(blocks) || fail "block show exited $?"
grep -q '0xC0400000' <<<"$from_api" || fail "no -3 dB among the blocks: $from_api"
wine_reg delete 'HKLM\Software\Velmora' /f >/dev/null 2>&1 || true
run device map "$name" 5 >/dev/null || fail "device map exited $?"
run eq preamp -3dB >/dev/null || fail "eq preamp -3dB exited $?"
typed=$(blocks) || fail "block show exited $?"
[ "$from_api" = "$typed" ] || fail "the API's change differs from the typed one: $(diff <(echo "$from_api") <(echo "$typed"))"

# A preset lands in its folder under the UTF-8 name given, and is listed.
expect 200 "preset save" /api/presets/save "${with_token[@]}" "${json[@]}" -H "$origin" \
  -d "{\"endpoint\":\"$id\",\"name\":\"warm\"}"
[ -s "$presets/warm.json" ] || fail "no preset at $presets/warm.json: $(ls -A "$work")"
expect 200 "the presets" /api/presets "${with_token[@]}"
grep -qF '"warm"' body.txt || fail "the presets do not list warm: $(cat body.txt)"

# Ctrl-C: the server stops, says so and exits 0.
kill -INT "$server"
for _ in $(seq 50); do
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$server" 2>/dev/null; then
  fail "serve did not stop within 5 s of Ctrl-C"
else
  code=0
  wait "$server" || code=$?
  server=""
  [ "$code" -eq 0 ] || fail "serve exited $code after Ctrl-C: $(cat serve.err)"
  tr -d '\r' <serve.out | grep -q '^qxapo-ctl serve: stopped$' || fail "serve did not say it stopped"
fi

wine_reg delete 'HKLM\Software\Velmora' /f >/dev/null 2>&1 || true
exit $status
