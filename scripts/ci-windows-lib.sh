# Sourced by scripts/ci-win32.sh and scripts/ci-win64.sh: what the two Windows CI steps share.

# One portability seam: the module tells the targets apart in its platform header only.
qx_check_platform_seam() {
  local seams
  seams=$(grep -rnE '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif).*(_WIN32|_WIN64|__MINGW32__|_MSC_VER|__linux__|__unix__|__APPLE__)' \
    qxapo --include='*.h' --include='*.cpp' --include='*.rc' \
    | grep -vE '^qxapo/platform(_win32|_linux)?\.h:' || true)
  if [ -n "$seams" ]; then
    echo "platform conditionals outside qxapo/platform.h:"; echo "$seams"; return 1
  fi
}

# Neither DLL may carry the toolchain's threads library, linked in or imported: its process
# detach frees no TLS index and closes no handle, so every load and unload would leak.
# Usage: qx_check_no_threads_library TRIPLET BUILD_DIR
qx_check_no_threads_library() {
  local triplet=$1 dir=$2 dll linked
  for dll in "$dir/bin/QXAPODll.dll" "$dir/bin/RIRUV.DLL"; do
    linked=$("$triplet-nm" "$dll" | grep -E '[[:space:]]_*pthread_' | head -5 || true)
    if [ -n "$linked" ]; then
      echo "$dll links the threads library:"; echo "$linked"; return 1
    fi
    if "$triplet-objdump" -p "$dll" | grep -qiE 'DLL Name:.*pthread'; then
      echo "$dll imports the threads library"; return 1
    fi
  done
}

# A fresh Wine prefix of WINEARCH (win32 or win64) outside the repository, whose server is stopped
# and which is removed when the calling script exits.
qx_fresh_wine_prefix() {
  export WINEDEBUG=-all
  export WINEARCH=$1
  # No Mono or Gecko installers: the checks need neither, and a fresh prefix comes up faster.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  WINEPREFIX="$(mktemp -d "${RUNNER_TEMP:-${TMPDIR:-/tmp}}/qxapo-wine.XXXXXX")"
  export WINEPREFIX
  trap qx_remove_wine_prefix EXIT
  wineboot -i >/dev/null 2>&1
  wineserver -w
}

qx_remove_wine_prefix() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}

# The whole step for one Windows preset: the seam, the toolchain and Wine, the build, the threads
# library, and the preset's checks under a fresh prefix of WINEARCH.
# Usage: qx_windows_ci_step PRESET TRIPLET WINEARCH
qx_windows_ci_step() {
  local preset=$1 triplet=$2 arch=$3
  qx_check_platform_seam
  scripts/setup-win32.sh
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  qx_check_no_threads_library "$triplet" "build/$preset"
  qx_fresh_wine_prefix "$arch"
  ctest --test-dir "build/$preset" --output-on-failure
}
