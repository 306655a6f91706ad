#!/usr/bin/env bash
# qxapo-ctl.exe install, attach, detach and uninstall under Wine, on the endpoint Wine makes of
# ALSA's null device: install puts both DLLs in the system folder and registers the module there;
# attach names the effects in the endpoint's FxProperties, qxapo-host.exe renders through them with
# the engine from the system folder, and detach puts back what was there (a foreign pre-mix effect
# and no post-mix one); uninstall refuses while attached and then takes everything away: the
# registry and the system folder end as they began. Errors are one line with the exit codes
# scripts rely on.
# Usage: install_check.sh QXAPO_CTL_EXE QXAPO_HOST_EXE
set -euo pipefail
ctl=$(realpath "$1")
host=$(realpath "$2")
bin=$(dirname "$ctl")

# shellcheck source=tests/win32/tool_check_helpers.sh
source "$(dirname "${BASH_SOURCE[0]}")/tool_check_helpers.sh"
query() {
  local out
  out=$(wine_reg query "$@" 2>/dev/null) || { echo "(absent)"; return 0; }
  printf '%s\n' "$out" | tr -d '\r' | grep -v '^$' || true
}

volume=$(run --json volume) || fail "volume exited $?"
id=$(sed -n 's/.*"endpoint": "\(.*\)".*/\1/p' <<<"$volume")
if [ -z "$id" ]; then
  echo "FAIL: Wine gives no endpoint (volume: $volume)"
  exit 1
fi
guid=${id#*\}.}
fx="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\$guid\\FxProperties"
lfx_name='{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},1'
gfx_name='{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},2'
foreign='{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}'
system_folder=$(wine_system_folder)

# What an effect of another vendor left: attach must keep it for detach.
wine_reg add "$fx" /v "$lfx_name" /t REG_SZ /d "$foreign" /f >/dev/null
snapshot() {
  echo "== FxProperties"; query "$fx"
  echo "== GFX class"; query 'HKCR\CLSID\{A2414C63-45E9-48DB-9C94-EB7D28494D08}' /s
  echo "== LFX class"; query 'HKCR\CLSID\{FD2EF96F-8896-4B9B-8924-CD915D3F052B}' /s
  echo "== parameter store"; query 'HKLM\Software\Velmora' /s
  echo "== system folder"; ls "$system_folder" | grep -iE '^(QXAPODll|RIRUV)\.dll' || true
}
before=$(snapshot)
grep -qiE 'QXAPODll|RIRUV' <<<"$(ls "$system_folder")" && fail "the system folder holds the DLLs already"

# A folder without the DLLs changes nothing.
expect_status 1 install --from 'C:\no-such-folder'
[ "$(snapshot)" = "$before" ] || fail "a failed install changed something"
expect_status 1 detach "$id"
expect_status 1 uninstall

run install >/dev/null || fail "install exited $?"
for f in QXAPODll.dll RIRUV.DLL; do
  cmp -s "$bin/$f" "$system_folder/$f" || fail "install did not copy $f to the system folder"
done
path=$(query 'HKCR\CLSID\{A2414C63-45E9-48DB-9C94-EB7D28494D08}\InprocServer32' /ve)
grep -qiF 'C:\windows\system32\QXAPODll.dll' <<<"$path" || fail "the GFX is registered as: $path"

attached=$(run --json attach "$id") || fail "attach exited $?"
grep -q '"kept_previous": true' <<<"$attached" || fail "attach kept nothing: $attached"
fxnow=$(query "$fx")
grep -qF '{FD2EF96F-8896-4B9B-8924-CD915D3F052B}' <<<"$(grep -F "$lfx_name" <<<"$fxnow")" ||
  fail "attach did not name the LFX: $fxnow"
grep -qF '{A2414C63-45E9-48DB-9C94-EB7D28494D08}' <<<"$(grep -F "$gfx_name" <<<"$fxnow")" ||
  fail "attach did not name the GFX: $fxnow"
# A second attach keeps what was there before the first.
again=$(run --json attach "$id") || fail "a second attach exited $?"
grep -q '"kept_previous": false' <<<"$again" || fail "the second attach kept again: $again"
doctor=$(run doctor) || true
for line in 'ok       GFX class: C:\windows\system32\QXAPODll.dll' \
  'ok       RIRUV.DLL: loads from C:\windows\system32\RIRUV.DLL'; do
  grep -qF "$line" <<<"$doctor" || fail "doctor did not report \"$line\": $doctor"
done
grep -qE "BROKEN +endpoint .*: effects" <<<"$doctor" && fail "doctor finds the effects unattached: $doctor"

# A render through the attached endpoint, as the installed module and engine run it.
rendered=$(mktemp -d)
report=$(wine "$host" -q --json render sine:1000 --duration 1s -e "$id" \
  -o "$(winepath -w "$rendered/out.wav" | tr -d '\r')" | tr -d '\r') ||
  fail "qxapo-host.exe render through the attached endpoint exited $?"
grep -q '"engine": true' <<<"$report" || fail "the render ran without the engine: $report"
[ -s "$rendered/out.wav" ] || fail "the render wrote no file"
rm -rf "$rendered"

expect_status 1 uninstall
grep -qF 'detach' <<<"$err" || fail "uninstall while attached did not say to detach: $err"

run detach "$id" >/dev/null || fail "detach exited $?"
expect_status 1 detach "$id"
run uninstall >/dev/null || fail "uninstall exited $?"

after=$(snapshot)
diff -u <(printf '%s\n' "$before") <(printf '%s\n' "$after") || fail "the registry or the system folder differ from before"

wine_reg delete "$fx" /v "$lfx_name" /f >/dev/null 2>&1 || true
exit $status
