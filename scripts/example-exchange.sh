#!/usr/bin/env bash
# Runs the exchange walk-through of a build: a test PKI of the server "srv" and the parties
# alice and bob (exchange keys, and srv's signature key, under OIDs the certificate cache
# keeps for certificates a caller gives), the test message
# server (zelto-msgserver) started on loopback with it, then alice's message to bob sent,
# confirmed and received; the file bob received must equal the message alice made.
#
#   bash scripts/example-exchange.sh [BUILD_DIR] [FILE]   (build/release, README.md)
set -euo pipefail
source "$(dirname "$0")/own-ipc-namespace.sh"
reexec_in_own_ipc "$0" "$@"
cd "$(dirname "$0")/.."
build=${1:-build/release}
file=${2:-README.md}
work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    exec {server_in}>&- 2>/dev/null || true
    # A server that does not end within 10 s of its input closing is stopped.
    for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
"$build/tests/testpki/zelto-testpki" --exch-key-oid 1.3.6.1.4.1.6801.1.8.1 --party srv,1.3.6.1.4.1.6801.1.8.2 \
  --party alice --party bob \
  "$work/pki" >/dev/null
# The server runs until its standard input closes; its first line is its port.
mkfifo "$work/server.in" "$work/server.out"
"$build/tests/msgserver/zelto-msgserver" --pki "$work/pki" "$work/server" 127.0.0.1 0 alice bob \
  <"$work/server.in" >"$work/server.out" &
server_pid=$!
exec {server_in}>"$work/server.in"
read -t 60 -r port <"$work/server.out"
echo "test message server on 127.0.0.1:$port"
"$build/examples/zelto_exchange_walkthrough" "$PWD/$build/tests/provider/libkesra-standin.so" "$work/pki" \
  127.0.0.1 "$port" "$file" "$work/client"
cmp "$work/client/out/"*.cms "$work/client/bob/"*.cms
