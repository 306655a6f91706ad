#!/usr/bin/env bash
# qxapo-host.exe under Wine renders WAV files (PCM 16, 24 and 32 bits, and float) through the
# module installed and attached on the endpoint Wine makes of ALSA's null device, with the PE32
# engine and an EQ set through qxapo-ctl.exe; each output must equal, within 1e-6 in every sample,
# what the Linux build's qxapo-host renders of the same file with the same parameters in the same
# 10 ms periods. Both engines compute in single-precision SSE; the Linux one may take its AVX2 or
# AVX-512 kernels, which stay within 1e-6 of SSE2 by design. Without the Linux build the check is
# skipped (exit 77), saying so: the reference is its render, not a copy of this one. Half a
# second of play into the null sink ends in time, a truncated input is warned of, and an output
# that is the input is refused. The module is detached and uninstalled again
# at the end, and the parameter store is put back as it was.
# Usage: host_render_check.sh QXAPO_HOST_EXE QXAPO_CTL_EXE WAV_COMPARE_EXE LINUX_BIN_DIR
set -euo pipefail
host=$(realpath "$1")
ctl=$(realpath "$2")
compare=$(realpath "$3")
linux_bin=$4

if [ ! -x "$linux_bin/qxapo-host" ] || [ ! -x "$linux_bin/qxapo-ctl" ]; then
  echo "SKIPPED: no Linux build in $linux_bin (build the default preset first): the reference"
  echo "render is the Linux host's"
  exit 77
fi

# shellcheck source=tests/win32/tool_check_helpers.sh
source "$(dirname "${BASH_SOURCE[0]}")/tool_check_helpers.sh"
scratch=$(mktemp -d)
installed=0
# The parameter store as it was, put back at the end: the other checks compare it.
store='HKLM\Software\Velmora'
saved=0
if wine_reg export "$store" "$(winepath -w "$scratch/store.reg" | tr -d '\r')" /y >/dev/null 2>&1; then
  saved=1
fi
cleanup() {
  if [ "$installed" = 1 ]; then
    wine "$ctl" detach "$id" >/dev/null 2>&1 || true
    wine "$ctl" uninstall >/dev/null 2>&1 || true
  fi
  wine_reg delete "$store" /f >/dev/null 2>&1 || true
  if [ "$saved" = 1 ]; then
    wine_reg import "$(winepath -w "$scratch/store.reg" | tr -d '\r')" >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
win() { winepath -w "$1" 2>/dev/null | tr -d '\r'; }

volume=$(run --json volume) || fail "volume exited $?"
id=$(sed -n 's/.*"endpoint": "\(.*\)".*/\1/p' <<<"$volume")
[ -n "$id" ] || { echo "FAIL: Wine gives no endpoint (volume: $volume)"; exit 1; }

run install >/dev/null || { echo "FAIL: install exited $?"; exit 1; }
installed=1
run attach "$id" >/dev/null || fail "attach exited $?"
if ! run device list | grep -qiF "$id"; then
  run device map "$id" 0 >/dev/null || fail "device map exited $?"
fi

# The same parameters on both: the endpoint's preamp and two bands, a band of the streams'.
settings=(
  "eq preamp -3dB"
  "eq band 0 --type peak --freq 1k --gain 6dB --q 1.4"
  "eq band 1 --type lowshelf --freq 120 --gain 4dB --q 0.7"
  "eq band 0 --stream --type highshelf --freq 6k --gain -3dB --q 0.7"
)
export QX_REGISTRY="$scratch/linux-registry.db"
"$linux_bin/qxapo-host" setup >/dev/null || fail "the Linux host's setup exited $?"
for s in "${settings[@]}"; do
  # shellcheck disable=SC2086
  run -e "$id" $s >/dev/null || fail "qxapo-ctl.exe $s exited $?"
  # shellcheck disable=SC2086
  "$linux_bin/qxapo-ctl" $s >/dev/null || fail "qxapo-ctl $s exited $?"
done

# The inputs, one of each sample format, written by the host itself without effects.
inputs=("s16 noise" "s24 sweep:20-20k" "s32 sine:1000" "f32 sweep:50-5k")
for entry in "${inputs[@]}"; do
  read -r format signal <<<"$entry"
  in="$scratch/in-$format.wav"
  wine "$host" -q render "$signal" --duration 2s --no-effects --sample-format "$format" \
    -o "$(win "$in")" >/dev/null || { fail "making the $format input exited $?"; continue; }
  summary=$(wine "$host" -q render "$(win "$in")" -e "$id" -o "$(win "$scratch/win-$format.wav")" |
    tr -d '\r') || { fail "qxapo-host.exe render of the $format input exited $?"; continue; }
  grep -q '^GFX       active' <<<"$summary" || fail "the GFX did not run: $summary"
  "$linux_bin/qxapo-host" -q render "$in" -o "$scratch/linux-$format.wav" >/dev/null ||
    { fail "the Linux render of the $format input exited $?"; continue; }
  result=$(wine "$compare" "$(win "$scratch/win-$format.wav")" "$(win "$scratch/linux-$format.wav")" \
    1e-6 | tr -d '\r') || fail "the $format render differs from Linux's: $result"
  echo "$format: $result"
  # The effects did something: the output is not the input.
  if wine "$compare" "$(win "$in")" "$(win "$scratch/win-$format.wav")" 1e-3 >/dev/null; then
    fail "the $format render equals its input: the effects did not run"
  fi
done

# A file cut short (its header promises more) plays with a warning, and fails with --strict
# leaving no output.
head -c 100000 "$scratch/in-f32.wav" >"$scratch/cut.wav"
warned=$(wine "$host" -q render "$(win "$scratch/cut.wav")" -e "$id" -o "$(win "$scratch/cut-out.wav")" \
  2>&1 >/dev/null | tr -d '\r') || fail "the render of a truncated file exited $?"
grep -q 'warning: .*cut.wav: truncated: its header promises' <<<"$warned" ||
  fail "no warning for a truncated file: $warned"
got=0
wine "$host" -q render --strict "$(win "$scratch/cut.wav")" -e "$id" \
  -o "$(win "$scratch/cut-strict.wav")" >/dev/null 2>&1 || got=$?
[ "$got" -eq 1 ] || fail "--strict with a truncated file exited $got, not 1"
[ ! -e "$scratch/cut-strict.wav" ] || fail "--strict with a truncated file left an output"

# An output that is the input, spelled another way, is refused before anything is written.
same=$(win "$scratch/in-f32.wav")
err=$(wine "$host" -q render "$same" -e "$id" -o "${same%in-f32.wav}.\\in-f32.wav" 2>&1 >/dev/null |
  tr -d '\r') && fail "rendering a file over itself succeeded"
grep -q 'is the same file as input' <<<"$err" || fail "a render over its input said: $err"

# Real-time pacing on Windows: half a second of play ends in about that (it once spun for ever).
started=$(date +%s)
played=$(timeout 60 wine "$host" -q play sine:1k --duration 0.5s -e "$id" --sink null |
  tr -d '\r') || fail "qxapo-host.exe play exited $?"
grep -q 'realtime' <<<"$played" || fail "play did not run in real time: $played"
[ $(($(date +%s) - started)) -lt 20 ] || fail "half a second of play took $(($(date +%s) - started)) s"
exit $status
