#!/usr/bin/env bash
# qxapo-ctl.exe under Wine, on the endpoint Wine makes of ALSA's null device: `device map`,
# `block set`, an effect verb and `commit` leave in HKLM\Software\Velmora, as `reg query` shows,
# exactly what the Linux tool writes for the same commands (EXPECTED, taken from the Linux tool
# with qxreg query); a preset comes back after the block was cleared; the errors are one line
# with the exit codes scripts rely on; doctor finds the module registered by regsvr32 and loads it,
# and the engine only in the system folder.
# Usage: ctl_check.sh QXAPO_CTL_EXE EXPECTED MODULE_DLL
set -euo pipefail
ctl=$(realpath "$1") expected=$(realpath "$2") dll=$(winepath -w "$3")

# shellcheck source=tests/win32/tool_check_helpers.sh
source "$(dirname "${BASH_SOURCE[0]}")/tool_check_helpers.sh"
# What reg query shows, without blank lines; nothing when the key or value is absent (reg then
# prints its complaint on standard output).
query() {
  local out
  out=$(wine_reg query "$@" 2>/dev/null) || return 0
  printf '%s\n' "$out" | tr -d '\r' | grep -v '^$' || true
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
wine_reg delete 'HKLM\Software\Velmora' /f >/dev/null 2>&1 || true

help=$(run --help) || fail "--help exited $?"
grep -q '^Usage: qxapo-ctl' <<<"$help" || fail "--help printed no usage"
expect_status 2 --registry reg.db commit
expect_status 2 nosuch
expect_status 2 serve --port 70000

# The default endpoint, by its id and its name, as the MMDevice API gives them.
volume=$(run --json volume) || fail "volume exited $?"
id=$(sed -n 's/.*"endpoint": "\(.*\)".*/\1/p' <<<"$volume")
name=$(run volume)
name=${name%: volume *}
if [ -z "$id" ] || [ -z "$name" ]; then
  echo "FAIL: Wine gives no endpoint (volume: $volume)"
  exit 1
fi
expect_status 1 commit # no device number yet

# Names are matched in any letter case.
run device map "${name^^}" 5 >/dev/null || fail "device map exited $?"
run block set 7 --on --words 1 0x10 0xFFFFFFFF >/dev/null || fail "block set exited $?"
run eq band 3 --type peak --freq 1k --gain -3dB --q 1.4 >/dev/null || fail "eq band exited $?"
run commit >/dev/null || fail "commit exited $?"
actual=$(
  echo "== mapping"
  query 'HKLM\Software\Velmora' /v "$id" | while IFS= read -r line; do
    printf '%s\n' "${line//"$id"/ENDPOINT}"
  done
  echo "== device 5"
  query 'HKLM\Software\Velmora\5' | LC_ALL=C sort
)
diff -u "$expected" <(printf '%s\n' "$actual") || fail "the store differs from the Linux tool's"

# A preset under a name outside the ANSI code page comes back after the block is cleared.
block7() { query 'HKLM\Software\Velmora\5' /v Block7; }
before=$(block7)
run preset save "réglage-α.json" >/dev/null || fail "preset save exited $?"
[ -s "réglage-α.json" ] || fail "preset save wrote no file under its UTF-8 name"
run preset save "réglage-α.json" >/dev/null || fail "preset save over a preset exited $?"
run block clear 7 >/dev/null || fail "block clear exited $?"
[ -z "$(query 'HKLM\Software\Velmora\5' /v Block7)" ] || fail "block clear left the data"
run preset load "réglage-α.json" >/dev/null || fail "preset load exited $?"
[ "$(block7)" = "$before" ] || fail "preset load did not bring block 7 back: $(block7)"
ls ./*.tmp* >/dev/null 2>&1 && fail "a temporary file was left"

# eq import: a good profile lands, a bad line is named by its number.
printf 'Preamp: -6.1 dB\nFilter 1: ON PK Fc 105 Hz Gain -3.5 dB Q 0.70\n' >good.txt
run eq import good.txt >/dev/null || fail "eq import exited $?"
printf 'Preamp: -6.1 dB\nFilter 1: ON XX Fc 105 Hz\n' >bad.txt
expect_status 1 eq import bad.txt
grep -q 'bad.txt:2:' <<<"$err" || fail "eq import did not name line 2: $err"

expect_status 1 -e "no such endpoint" commit
expect_status 0 meters
expect_status 0 speaker-config 5.1 --full-range FL,FR
[ "$(query 'HKLM\Software\Velmora\5' /v NewSpeakerConfig | awk '/NewSpeakerConfig/ {print $3}')" \
  = 3F0000003F000000 ] || fail "speaker-config wrote $(query 'HKLM\Software\Velmora\5' /v NewSpeakerConfig)"

# doctor with the module registered: its classes, APO entries and type library are found through
# the system's registry and the module loads; the effects are not attached to Wine's endpoint and
# there is no ROVAD.DLL, so it asks for mending (status 3). The engine counts only in the system
# folder, where the audio service loads it from: the copy beside the tool and the module is not
# found, one in the system folder is.
system_folder=$(wine_system_folder)
engine_copy="$system_folder/RIRUV.DLL"
[ ! -e "$engine_copy" ] || fail "$engine_copy exists before the check"
wine regsvr32 /s "$dll" || fail "regsvr32 exited $?"
doctor_status=0
doctor=$(run doctor) || doctor_status=$?
grep -qF 'BROKEN   RIRUV.DLL: not in the system folder (C:\windows\system32\RIRUV.DLL)' \
  <<<"$doctor" || fail "doctor took the engine beside the module for installed: $doctor"
cp "$(dirname "$3")/RIRUV.DLL" "$engine_copy"
doctor_status=0
doctor=$(run doctor) || doctor_status=$?
rm -f "$engine_copy"
wine regsvr32 /s /u "$dll" || fail "regsvr32 /u exited $?"
[ "$doctor_status" -eq 3 ] || fail "doctor exited $doctor_status, not 3"
for line in 'ok       GFX class: ' 'ok       LFX class: ' 'ok       GFX APO entry: ' \
  'ok       LFX APO entry: ' 'ok       type library: ' \
  'ok       RIRUV.DLL: loads from C:\windows\system32\RIRUV.DLL' \
  'BROKEN   ROVAD.DLL: not in the system folder' "BROKEN   endpoint $name: effects: " \
  "ok       endpoint $name: device number: 5"; do
  grep -qF "$line" <<<"$doctor" || fail "doctor did not report \"$line\": $doctor"
done

exit $status
