#!/usr/bin/env bash
# Runs the secure message example of a build: two parties (alice, bob) of the test PKI whose
# exchange keys carry the OID the certificate cache keeps, their stand-in containers listed,
# then alice's message to bob made, checked and extracted; the extracted file must equal the
# one sent.
#
#   bash scripts/example-secure-message.sh [BUILD_DIR] [FILE]   (build/release, README.md)
set -euo pipefail
source "$(dirname "$0")/own-ipc-namespace.sh"
reexec_in_own_ipc "$0" "$@"
cd "$(dirname "$0")/.."
build=${1:-build/release}
file=${2:-README.md}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tests/testpki/zelto-testpki" --exch-key-oid 1.3.6.1.4.1.6801.1.8.1 --party alice --party bob "$work/pki"
for party in alice bob; do
  "$build/tests/provider/kesra-cont" --root "$work/pki/containers" list "$party"
done
"$build/examples/zelto_secure_message" "$PWD/$build/tests/provider/libkesra-standin.so" "$work/pki" "$file" \
  "$work/message"
cmp "$file" "$work/message/received/$(basename "$file")"
