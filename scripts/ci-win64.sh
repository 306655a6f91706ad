#!/usr/bin/env bash
# The 64-bit Windows target in CI: installs the toolchain and Wine, builds the win64 preset and runs
# its checks under a fresh 64-bit Wine prefix outside the repository (WoW64 running the 32-bit
# module beside it when build/win32 holds one, for the check of both registry views), whose server
# is stopped at the end. Fails when the build or any check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/ci-windows-lib.sh
source scripts/ci-windows-lib.sh

qx_windows_ci_step win64 x86_64-w64-mingw32 win64
