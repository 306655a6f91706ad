#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds, registers the module and
# creates the default endpoint (qxapo-host setup), loads a preset, renders a short speech sample
# (made with espeak-ng; a sweep without it) through the effects, prints the summary and writes
# demo/report.png with demo/report.json and demo/output.wav.
#
#   QX_DEMO_NO_BUILD=1   use the build that is there (the test suite's smoke test does)
#   QX_DEMO_BIN=DIR      where qxapo-host and qxapo-ctl are (default build/<preset>/bin)
#   QX_DEMO_OUT=DIR      where the results go (default demo/)
#   QX_DEMO_PRESET=NAME  the CMake preset to build (default "default")
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${QX_DEMO_PRESET:-default}
if [ -z "${QX_DEMO_NO_BUILD:-}" ]; then
  scripts/setup.sh "$preset"
  cmake --build --preset "$preset" -j "${QX_JOBS:-$(nproc)}" >/dev/null
fi
bin=${QX_DEMO_BIN:-build/$preset/bin}
out=${QX_DEMO_OUT:-demo}
mkdir -p "$out"
# The machine's registry ($QX_REGISTRY, else the user's default), which setup installs into, so
# that the tools work on the same endpoint afterwards.
host=("$bin/qxapo-host")
ctl=("$bin/qxapo-ctl")

echo "== qxapo-host setup"
"${host[@]}" setup

echo "== a preset: a warmer EQ and the limiter, saved and loaded"
"${ctl[@]}" eq band 0 --type lowshelf --freq 120 --gain 4dB --q 0.7 --no-commit
"${ctl[@]}" eq band 1 --type peak --freq 3k --gain -2dB --q 1.2 --no-commit
"${ctl[@]}" eq preamp -3dB --no-commit
"${ctl[@]}" limiter --ceiling -1 --release 80ms --on --no-commit
"${ctl[@]}" preset save "$out/preset.json"
"${ctl[@]}" preset load "$out/preset.json"

input=(sweep:40-16k --duration 4s)
if command -v espeak-ng >/dev/null 2>&1 &&
  espeak-ng -w "$out/speech.wav" \
    "This is the main job: speech through the local and the global effect." 2>/dev/null; then
  input=("$out/speech.wav")
fi

echo "== qxapo-host render ${input[0]}"
"${host[@]}" render "${input[@]}" -o "$out/output.wav" --report "$out/report.json" \
  --plot "$out/report.png"
echo "== written: $out/output.wav, $out/report.json, $out/report.png"
