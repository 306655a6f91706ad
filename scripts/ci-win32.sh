#!/usr/bin/env bash
# The 32-bit Windows target in CI: installs the toolchain and Wine, builds the win32 preset and runs
# its checks under a fresh 32-bit Wine prefix outside the repository, whose server is stopped at the
# end. Fails when the build or any check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/ci-windows-lib.sh
source scripts/ci-windows-lib.sh

qx_check_platform_seam
scripts/setup-win32.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32
qx_check_no_threads_library i686-w64-mingw32 build/win32

qx_fresh_wine_prefix win32
ctest --test-dir build/win32 --output-on-failure
