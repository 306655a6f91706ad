#!/usr/bin/env bash
# The 32-bit qxapo-ctl.exe in a 64-bit Wine prefix, through WoW64: by default and with --view 64 it
# writes the parameter store of the registry's 64-bit view, where the 64-bit module reads it (read
# back here by the 64-bit tool); with --view 32 it writes the 32-bit view, which the 64-bit tool
# does not see; doctor says which view it reads; any other view is refused in one line.
# Skipped (exit 77), saying so, without the 32-bit build.
# Usage: ctl_view_check.sh QXAPO_CTL64_EXE QXAPO_CTL32_EXE
set -euo pipefail
if [ ! -f "$2" ]; then
  echo "SKIPPED: no 32-bit qxapo-ctl.exe at $2 (build the win32 preset first)"
  exit 77
fi
ctl64=$(realpath "$1") ctl=$(realpath "$2")

# shellcheck source=tests/win32/tool_check_helpers.sh
source "$(dirname "${BASH_SOURCE[0]}")/tool_check_helpers.sh"
store='HKLM\Software\Velmora'
clear_store() {
  wine reg delete "$store" /f /reg:64 >/dev/null 2>&1 || true
  wine reg delete "$store" /f /reg:32 >/dev/null 2>&1 || true
}
clear_store
trap clear_store EXIT

name=$(wine "$ctl64" volume | tr -d '\r') || fail "volume exited $?"
name=${name%: volume *}
[ -n "$name" ] || { echo "FAIL: Wine gives no endpoint"; exit 1; }

# VIEW_OPTION BLOCK: the 32-bit tool maps the endpoint and sets BLOCK's switch on in that view.
write_block() {
  local block=$2
  # shellcheck disable=SC2086 # the option is empty or two words
  run $1 device map "$name" 5 >/dev/null || fail "device map ($1) exited $?"
  # shellcheck disable=SC2086
  run $1 block set "$block" --on --words 1 2 >/dev/null || fail "block set $block ($1) exited $?"
}
# Whether the 64-bit tool sees BLOCK switched on.
seen_by_64() { wine "$ctl64" -e "$name" block show "$1" 2>/dev/null | tr -d '\r' | grep -qi 'on'; }

write_block "" 7
seen_by_64 7 || fail "the 64-bit tool does not see block 7 the 32-bit one wrote by default"
write_block "--view 64" 8
seen_by_64 8 || fail "the 64-bit tool does not see block 8 written with --view 64"
wine reg query "$store" /reg:32 >/dev/null 2>&1 && fail "the default wrote the 32-bit view too"

write_block "--view 32" 9
wine reg query "$store\\5" /reg:32 >/dev/null 2>&1 || fail "--view 32 wrote no 32-bit store"
seen_by_64 9 && fail "the 64-bit tool sees block 9 written with --view 32"

doctor=$(run doctor) || true
grep -q 'registry view.*64-bit' <<<"$doctor" || fail "doctor names no 64-bit view: $doctor"
doctor=$(run --view 32 doctor) || true
grep -q 'registry view.*32-bit.*--view' <<<"$doctor" || fail "doctor --view 32 said: $doctor"
expect_status 2 --view 48 doctor
exit $status
