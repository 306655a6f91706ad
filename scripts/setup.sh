#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian 12 machine (only what is missing),
# then configures the given CMake presets (default: "default").
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsqlite3-dev libcli11-dev
  binutils-mingw-w64-i686 # windres: compiles the resource scripts to .res for both targets
  mingw-w64-tools         # widl: compiles the module's type library for both targets
  # the tools: audio files, resampling, loudness, spectra, the picture, JSON, ALSA
  pkg-config libsndfile1-dev libsoxr-dev libebur128-dev libfftw3-dev libcairo2-dev libfontconfig-dev
  nlohmann-json3-dev libasound2-dev
  libcpp-httplib-dev      # qxapo-ctl serve: the panel's HTTP server (and the tests' client)
  espeak-ng               # the demo's speech sample
  sox                     # the engine's and the host's benchmarks: the same equalizer chain, same run
  ffmpeg                  # the host's tests (its ebur128 filter) and the engine's benchmark (equalizer)
  chromium                # the control panel's browser tests (label browser), driven headless
)
packages+=(${QX_EXTRA_PACKAGES:-})

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "setup.sh: missing packages: ${missing[*]}" >&2
      echo "setup.sh: sudo is not available: as root, run" >&2
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
      echo "then run scripts/setup.sh again." >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The browser tests' driver, as its lock file pins it, and no browser of its own: they drive the
# chromium above. Installed again only when the lock file changed.
if command -v npm >/dev/null 2>&1; then
  if [ ! tests/browser/node_modules/.package-lock.json -nt tests/browser/package-lock.json ]; then
    (cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  fi
else
  echo "setup.sh: npm not found: the browser tests will be skipped" >&2
fi

presets=("$@")
if ((${#presets[@]} == 0)); then presets=(default); fi
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
done
