#!/usr/bin/env bash
# Fresh machine to a running example: installs the dependencies, builds the three library
# variants and the examples, and runs the main example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
./build/examples/zelto_empty_archive "$out/empty.tbz"
