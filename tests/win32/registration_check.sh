#!/usr/bin/env bash
# The Windows DLL registered by the platform's own regsvr32 under Wine: `reg query` shows what
# registration writes and, after regsvr32 /u, what stays; the registered type library, dumped
# through the platform's LoadRegTypeLib and ITypeInfo, reads as the Linux reader reads it.
# Usage: registration_check.sh DLL DUMP_EXE EXPECTED_REGISTERED EXPECTED_REMOVED EXPECTED_DUMP
set -euo pipefail
# shellcheck source=tests/win32/wine_view.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine_view.sh"
dll_unix=$1 dump_exe=$2 expected_registered=$3 expected_removed=$4 expected_dump=$5
dll=$(winepath -w "$dll_unix")
dir=${dll%\\*}\\

keys=(
  'HKCR\AppID\{0A21D954-674A-4C09-806E-DB4FBE8F199C}'
  'HKCR\AppID\VAZAVA.DLL'
  'HKCR\CLSID\{A2414C63-45E9-48db-9C94-EB7D28494D08}'
  'HKCR\CLSID\{FD2EF96F-8896-4b9b-8924-CD915D3F052B}'
  'HKCR\AudioEngine\AudioProcessingObjects\{A2414C63-45E9-48DB-9C94-EB7D28494D08}'
  'HKCR\AudioEngine\AudioProcessingObjects\{FD2EF96F-8896-4B9B-8924-CD915D3F052B}'
  'HKCR\TypeLib\{EB803F9A-AE05-470F-A8CE-80D7624B994F}'
)
# Each key with everything below it, the module's path and folder written as MODULE and DIR.
query() {
  for k in "${keys[@]}"; do
    echo "== $k"
    if ! wine_reg query "$k" /s 2>/dev/null | tr -d '\r' | grep -v '^$' ; then
      echo "(absent)"
    fi
  done | sed -e "s|$(printf '%s' "$dll" | sed 's/[\\&|.]/\\&/g')|MODULE|g" \
             -e "s|$(printf '%s' "$dir" | sed 's/[\\&|.]/\\&/g')|DIR|g"
}

status=0
wine regsvr32 /s "$dll" || { echo "regsvr32 failed: $?"; exit 1; }
if ! diff -u "$expected_registered" <(query); then
  echo "registered entries differ"; status=1
fi
if ! diff -u "$expected_dump" <(wine "$dump_exe" | tr -d '\r'); then
  echo "the type library reads differently here"; status=1
fi
wine regsvr32 /s /u "$dll" || { echo "regsvr32 /u failed: $?"; exit 1; }
if ! diff -u "$expected_removed" <(query); then
  echo "entries left after unregistration differ"; status=1
fi
exit $status
