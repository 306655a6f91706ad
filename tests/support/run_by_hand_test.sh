#!/usr/bin/env bash
# A test program run by hand, as CONTRIBUTING.md shows, must leave the user's registry alone:
# the one the tools use ($QX_REGISTRY) and the default one under $XDG_STATE_HOME or
# ~/.local/state. Runs each given test program (with its arguments, one program per argument,
# split at spaces) with a home and a state folder of a scratch user who has both registries, then
# checks that both are byte for byte as they were, that nothing else appeared in the user's
# folders and that the run's own scratch folder is gone.
#
#   run_by_hand_test.sh QXREG 'PROGRAM [ARG...]'...
set -euo pipefail
qxreg=$1
shift

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
home=$work/home state=$work/state tmp=$work/tmp tools=$work/tools/registry.db
mkdir -p "$home/.local/state/qxapo" "$state/qxapo" "$tmp" "$(dirname "$tools")"

# The user's registries, each with a key of its own.
for reg in "$home/.local/state/qxapo/registry.db" "$state/qxapo/registry.db" "$tools"; do
  "$qxreg" --registry "$reg" ADD 'HKLM\Software\ByHandUser' /v Mine /d "$reg" /f >/dev/null
done
snapshot() {
  (cd "$work" && find home state tools -type f -print0 | sort -z | xargs -0 sha256sum)
}
before=$(snapshot)

status=0
run() { # label, environment changes..., -- program and arguments
  local label=$1
  shift
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  local out=$work/out.txt
  if ! env -u QX_TEST_REGISTRY "${envs[@]}" HOME="$home" TMPDIR="$tmp" "$@" >"$out" 2>&1; then
    echo "run_by_hand_test: $label: $* failed:" >&2
    cat "$out" >&2
    status=1
  elif ! grep -q '^\[  PASSED  \] [1-9]' "$out"; then
    echo "run_by_hand_test: $label: $* ran no test" >&2
    status=1
  fi
}
for program in "$@"; do
  read -r -a command <<<"$program"
  run "tools' registry set" QX_REGISTRY="$tools" XDG_STATE_HOME="$state" -- "${command[@]}"
  run "default registry" -u QX_REGISTRY -u XDG_STATE_HOME -- "${command[@]}"
done

after=$(snapshot)
if [ "$before" != "$after" ]; then
  echo "run_by_hand_test: the user's folders changed:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  status=1
fi
if [ -n "$(ls -A "$tmp")" ]; then
  echo "run_by_hand_test: left behind in TMPDIR:" >&2
  ls -A "$tmp" >&2
  status=1
fi
exit $status
