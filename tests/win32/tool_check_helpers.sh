# Sourced by the checks that run qxapo-ctl.exe under Wine ($ctl): a failure noted in $status, the
# tool's output without carriage returns, and a run expected to end with a given exit status,
# whose standard error is left in $err and must be one line when it failed.
# shellcheck source=tests/win32/wine_view.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine_view.sh"
status=0
fail() {
  echo "FAIL: $*"
  status=1
}
run() { wine "$ctl" "$@" | tr -d '\r'; }
expect_status() {
  local want=$1 got=0
  shift
  err=$(wine "$ctl" "$@" 2>&1 >/dev/null | tr -d '\r') || got=$?
  if [ "$got" -ne "$want" ]; then fail "qxapo-ctl $* exited $got, not $want ($err)"; fi
  if [ "$want" -ne 0 ] && [ "$(printf '%s\n' "$err" | grep -c .)" -ne 1 ]; then
    fail "qxapo-ctl $* did not say why in one line: $err"
  fi
}
