#!/usr/bin/env bash
# The 32-bit Windows target in CI: installs the toolchain and Wine, builds the win32 preset and runs
# its checks under a fresh 32-bit Wine prefix outside the repository, whose server is stopped at the
# end. Fails when the build or any check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/ci-windows-lib.sh
source scripts/ci-windows-lib.sh

qx_windows_ci_step win32 i686-w64-mingw32 win32
