#!/usr/bin/env bash
# Installs what the Windows target needs on a Debian 12 machine, only what is missing: the
# 32-bit mingw-w64 toolchain (its -posix compiler for the programs, its -win32 one for the
# DLLs), its resource compiler, GoogleTest's sources to cross-build, the header-only CLI11 and
# nlohmann-json for qxapo-ctl.exe, and Wine with its 32-bit half to run the checks.
set -euo pipefail

packages=(
  cmake ninja-build
  g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-tools
  googletest
  libcli11-dev nlohmann-json3-dev # header-only: qxapo-ctl.exe is built with them
  wine wine32:i386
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
