#!/bin/sh
# Compiler and linker launcher for the Windows DLLs: runs the win32-thread-model compiler of the
# same mingw-w64 release in place of the posix one CMake was given. Its C++ runtime uses the
# system's own primitives, where the posix one brings a threads library whose process detach
# gives back no TLS index and closes no handle, so every load and unload of a DLL would leak.
# Usage: mingw-win32-threads.sh COMPILER ARGUMENTS...
compiler=$1
shift
case $compiler in
  *-posix) exec "${compiler%-posix}-win32" "$@" ;;
  *) echo "mingw-win32-threads.sh: $compiler is not a -posix compiler" >&2; exit 2 ;;
esac
