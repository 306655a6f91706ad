#!/usr/bin/env bash
# Installs what both Windows targets need on a Debian 12 machine, only what is missing: the
# 32-bit and 64-bit mingw-w64 toolchains (their -posix compilers for the programs, their -win32
# ones for the DLLs), their resource compilers, GoogleTest's sources to cross-build, the
# header-only CLI11 and nlohmann-json for qxapo-ctl.exe, and Wine with its 32-bit and 64-bit
# halves to run the checks (a 64-bit prefix runs the 32-bit programs through WoW64).
set -euo pipefail

packages=(
  cmake ninja-build
  g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-tools
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  googletest
  libcli11-dev nlohmann-json3-dev # header-only: qxapo-ctl.exe is built with them
  wine wine32:i386 wine64
)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
((${#missing[@]})) || exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# wine32 is an i386 package: its architecture must be known before the package lists are read.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
