#!/usr/bin/env bash
# The 64-bit Windows target in CI: installs the toolchain and Wine, builds the win64 preset and runs
# its checks under a fresh 64-bit Wine prefix outside the repository (WoW64 running the 32-bit
# module beside it when build/win32 holds one, for the check of both registry views), whose server
# is stopped at the end. Fails when the build or any check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/ci-windows-lib.sh
source scripts/ci-windows-lib.sh

qx_check_platform_seam
scripts/setup-win32.sh
cmake --preset win64 >/dev/null
cmake --build --preset win64
qx_check_no_threads_library x86_64-w64-mingw32 build/win64

qx_fresh_wine_prefix win64
ctest --test-dir build/win64 --output-on-failure
