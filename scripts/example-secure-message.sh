#!/usr/bin/env bash
# Runs the secure message example of a build: two parties (alice, bob) of the test PKI whose
# exchange keys carry the OID the certificate cache keeps, their stand-in containers listed,
# then alice's message to bob made, checked and extracted; the extracted file must equal the
# one sent.
#
#   bash scripts/example-secure-message.sh [BUILD_DIR] [FILE]   (build/release, README.md)
set -euo pipefail
# The test PKI gives out the serial numbers every test PKI uses, and the host-wide certificate
# cache knows certificates by serial alone: where we may (root), the example runs in an IPC
# namespace of its own, so its certificates never meet another PKI's in the host's cache.
if [[ $EUID -eq 0 && -z ${ZELTO_EXAMPLE_IN_OWN_IPC:-} ]] && unshare --ipc true 2>/dev/null; then
  ZELTO_EXAMPLE_IN_OWN_IPC=1 exec unshare --ipc bash "$0" "$@"
fi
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
