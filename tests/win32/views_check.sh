#!/usr/bin/env bash
# The 32-bit and the 64-bit module registered by the platform's regsvr32 in one 64-bit Wine prefix:
# each class and type library lands in its own registry view, naming its own file, and
# unregistering one module leaves the other's as they were. The APO entries are not redirected
# (HKCR\AudioEngine is shared by both views): the same record serves both modules, and goes with
# whichever is unregistered first; registering the other again puts it back (docs/registration.md).
# Skipped (exit 77), saying so, without the 32-bit build to register beside the 64-bit one.
# Usage: views_check.sh DLL64 DLL32_FOLDER
set -euo pipefail
if [ ! -f "$2/QXAPODll.dll" ]; then
  echo "SKIPPED: no 32-bit module in $2 (build the win32 preset first)"
  exit 77
fi
dll64=$(winepath -w "$1" | tr -d '\r')
dll32=$(winepath -w "$2/QXAPODll.dll" | tr -d '\r')

gfx='HKCR\CLSID\{A2414C63-45E9-48DB-9C94-EB7D28494D08}\InprocServer32'
apo='HKCR\AudioEngine\AudioProcessingObjects\{A2414C63-45E9-48DB-9C94-EB7D28494D08}'
typelib='HKCR\TypeLib\{EB803F9A-AE05-470F-A8CE-80D7624B994F}\1.0\409'

status=0
fail() {
  echo "FAIL: $*"
  status=1
}
# The default value of KEY in VIEW (32 or 64), or "(absent)".
value() {
  local out
  out=$(wine reg query "$1" /ve "/reg:$2" 2>/dev/null | tr -d '\r') || { echo "(absent)"; return; }
  awk -F'    ' '/REG_SZ/ {print $4}' <<<"$out"
}
present() { wine reg query "$1" "/reg:$2" >/dev/null 2>&1; }
expect() {
  local what=$1 got=$2 want=$3
  [ "$got" = "$want" ] || fail "$what: $got, not $want"
}

wine regsvr32 /s "$dll64" || fail "regsvr32 of the 64-bit module exited $?"
wine regsvr32 /s "$dll32" || fail "regsvr32 of the 32-bit module exited $?"
expect "64-bit view's GFX class" "$(value "$gfx" 64)" "$dll64"
expect "32-bit view's GFX class" "$(value "$gfx" 32)" "$dll32"
expect "64-bit type library" "$(value "$typelib\\win64" 64)" "$dll64"
expect "32-bit type library" "$(value "$typelib\\win32" 32)" "$dll32"
present "$apo" 64 || fail "no APO entry in the 64-bit view"
present "$apo" 32 || fail "no APO entry in the 32-bit view"

wine regsvr32 /s /u "$dll32" || fail "regsvr32 /u of the 32-bit module exited $?"
expect "32-bit view's GFX class after its unregistration" "$(value "$gfx" 32)" "(absent)"
expect "64-bit view's GFX class after the 32-bit unregistration" "$(value "$gfx" 64)" "$dll64"
expect "64-bit type library after the 32-bit unregistration" "$(value "$typelib\\win64" 64)" \
  "$dll64"

# What qxapo-ctl install does again for the module that stays: the shared APO entry is back.
wine regsvr32 /s "$dll64" || fail "regsvr32 of the 64-bit module again exited $?"
present "$apo" 64 || fail "no APO entry after registering the 64-bit module again"
expect "32-bit view's GFX class after the 64-bit registration" "$(value "$gfx" 32)" "(absent)"
wine regsvr32 /s /u "$dll64" || fail "regsvr32 /u of the 64-bit module exited $?"
expect "64-bit view's GFX class after its unregistration" "$(value "$gfx" 64)" "(absent)"
present "$apo" 64 && fail "the 64-bit APO entry stayed"
exit $status
