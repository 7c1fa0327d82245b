#!/usr/bin/env bash
# check-install.sh <build folder>: installs into a scratch prefix and builds the example
# program against it twice, once through pkg-config and once through the CMake package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name 'zelto-core_r.pc' -printf '%h\n')
export PKG_CONFIG_PATH=$libdir
cc -std=c99 "$root/examples/empty_archive.c" -o "$prefix/pc-client" $(pkg-config --cflags --libs zelto-core_r)
LD_LIBRARY_PATH=$(dirname "$libdir") "$prefix/pc-client" "$prefix/a.tbz"
cmake -S "$root/tests/install" -B "$prefix/cmake-client" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/cmake-client" >/dev/null
LD_LIBRARY_PATH=$(dirname "$libdir") "$prefix/cmake-client/client" "$prefix/b.tbz"
echo "install: pkg-config and CMake package clients build and run"
