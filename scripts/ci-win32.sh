#!/usr/bin/env bash
# The Windows target in CI: installs the toolchain and Wine, builds the win32 preset and runs its
# checks under a fresh Wine prefix outside the repository, whose server is stopped at the end.
# Fails when the build or any check fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# One portability seam: the module tells the targets apart in its platform header only.
seams=$(grep -rnE '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif).*(_WIN32|_WIN64|__MINGW32__|_MSC_VER|__linux__|__unix__|__APPLE__)' \
  qxapo --include='*.h' --include='*.cpp' --include='*.rc' \
  | grep -vE '^qxapo/platform(_win32|_linux)?\.h:' || true)
if [ -n "$seams" ]; then
  echo "platform conditionals outside qxapo/platform.h:"; echo "$seams"; exit 1
fi

scripts/setup-win32.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32

# Neither DLL may carry the toolchain's threads library, linked in or imported: its process
# detach frees no TLS index and closes no handle, so every load and unload would leak.
for dll in build/win32/bin/QXAPODll.dll build/win32/bin/RIRUV.DLL; do
  linked=$(i686-w64-mingw32-nm "$dll" | grep -E '[[:space:]]_*pthread_' | head -5 || true)
  if [ -n "$linked" ]; then
    echo "$dll links the threads library:"; echo "$linked"; exit 1
  fi
  if i686-w64-mingw32-objdump -p "$dll" | grep -qiE 'DLL Name:.*pthread'; then
    echo "$dll imports the threads library"; exit 1
  fi
done

export WINEDEBUG=-all
export WINEARCH=win32
# No Mono or Gecko installers: the checks need neither, and a fresh prefix comes up faster.
export WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX="$(mktemp -d "${RUNNER_TEMP:-${TMPDIR:-/tmp}}/qxapo-wine.XXXXXX")"
export WINEPREFIX
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

wineboot -i >/dev/null 2>&1
wineserver -w
ctest --test-dir build/win32 --output-on-failure
