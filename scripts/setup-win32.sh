#!/usr/bin/env bash
# Installs what both Windows targets need on a Debian 12 machine, only what is missing: the
# 32-bit and 64-bit mingw-w64 toolchains (their -posix compilers for the programs, their -win32
# ones for the DLLs), their resource compilers, GoogleTest's sources to cross-build, the
# header-only CLI11 and nlohmann-json for qxapo-ctl.exe, and Wine with its 32-bit and 64-bit
# halves to run the checks (a 64-bit prefix runs the 32-bit programs through WoW64). Then
# cpp-httplib's single header for qxapo-ctl.exe's panel server (docs/dependencies.md), fetched from
# Debian's source archive into the cache folder below, when it is missing.
set -euo pipefail

# Where the header goes: outside the source tree; the win32 build looks in the same place
# (QX_HTTPLIB_DIR in tools/qxapo-ctl/win32.cmake).
httplib_dir=${QX_HTTPLIB_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/qxapo/cpp-httplib-0.11.4}
httplib_url=http://deb.debian.org/debian/pool/main/c/cpp-httplib/cpp-httplib_0.11.4+ds.orig.tar.xz
httplib_sha256=8b1a5df569003b6a4f24c68489bbda5c64aec94697bdc9ebba5d79408b2ae7eb
httplib_member=yhirose-cpp-httplib-7992b14/httplib.h

packages=(
  cmake ninja-build
  g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-tools
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  googletest
  libcli11-dev nlohmann-json3-dev # header-only: qxapo-ctl.exe is built with them
  wine wine32:i386 wine64
  curl xz-utils # to fetch and unpack cpp-httplib's source archive
)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

install_packages() {
  local missing=() p
  for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0

  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  # wine32 is an i386 package: its architecture must be known before the package lists are read.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
  fi
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The archive is checked against its known digest before anything of it is unpacked; the header
# lands under its final name only once whole.
fetch_httplib() (
  [ -f "$httplib_dir/httplib.h" ] && exit 0
  mkdir -p "$httplib_dir"
  tmp=$(mktemp -d "$httplib_dir/.fetch.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  if ! curl -fsSL --retry 3 -o "$tmp/orig.tar.xz" "$httplib_url"; then
    echo "setup-win32: cpp-httplib: can't download $httplib_url" >&2
    exit 1
  fi
  got=$(sha256sum "$tmp/orig.tar.xz" | cut -d' ' -f1)
  if [ "$got" != "$httplib_sha256" ]; then
    echo "setup-win32: cpp-httplib: $httplib_url has sha256 $got, not $httplib_sha256: refused" >&2
    exit 1
  fi
  tar -xJf "$tmp/orig.tar.xz" -C "$tmp" "$httplib_member"
  mv "$tmp/$httplib_member" "$httplib_dir/httplib.h"
)

install_packages
fetch_httplib
