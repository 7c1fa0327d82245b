#!/usr/bin/env bash
# Fresh machine to a running example: installs the dependencies, builds the three library
# variants and the examples, and runs them; the main one sends a secure message from one
# party of a test PKI to another. The build runs CMAKE_BUILD_PARALLEL_LEVEL jobs when that is
# set, else one per processor.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
./build/release/examples/zelto_empty_archive "$out/empty.tbz"
# Pack the library's own headers into an archive, check, list and extract it.
./build/release/examples/zelto_pack_folder include "$out"
diff -r include "$out/extracted"
# A secure message from alice to bob: signed, encrypted, verified and extracted.
bash scripts/example-secure-message.sh build/release
# The same message through the test message server: sent, confirmed, received and confirmed.
bash scripts/example-exchange.sh build/release
