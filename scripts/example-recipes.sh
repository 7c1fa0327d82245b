#!/usr/bin/env bash
# Runs the recipes of docs/recipes.md with the programs of a build:
#  1. a secure message of several files through the archive API, received without a
#     directory (zelto_several_files, the files named relative to the current folder);
#  2. a certificate store directory made for a test PKI as examples/directory describes it
#     (zelto_store_ldif, slapd.conf.in, slapadd), run on loopback with a free port;
#  3. a certificate fetched from it and then from the host-wide cache (zelto_fetch_certificate);
#  4. a CMS message signed and verified against it (zelto_cms_sign_verify).
#
#   bash scripts/example-recipes.sh [BUILD_DIR]   (build/release)
set -euo pipefail
source "$(dirname "$0")/own-ipc-namespace.sh"
reexec_in_own_ipc "$0" "$@"
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/release}" && pwd)
provider=$build/tests/provider/libkesra-standin.so
work=$(mktemp -d)
slapd_pid=
cleanup() {
  if [ -n "$slapd_pid" ]; then
    kill "$slapd_pid" 2>/dev/null || true
    wait "$slapd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== a message of several files, received without a directory"
# Exchange keys under an OID the cache keeps for a certificate given by the caller.
"$build/tests/testpki/zelto-testpki" --exch-key-oid 1.3.6.1.4.1.6801.1.8.1 --party alice --party bob \
  "$work/pki-message" >/dev/null
mkdir -p "$work/sent"
printf 'The first report.\n' > "$work/sent/first.txt"
printf 'The second report, %s.\n' longer > "$work/sent/second.txt"
(cd "$work/sent" && "$build/examples/zelto_several_files" "$provider" "$work/pki-message" "$work/message" \
  first.txt second.txt)
cmp "$work/sent/first.txt" "$work/message/received/first.txt"
cmp "$work/sent/second.txt" "$work/message/received/second.txt"

echo "== a certificate store directory for a test PKI"
# The system's own key OIDs: an exchange certificate the store client fetches is cached.
"$build/tests/testpki/zelto-testpki" --party alice --party bob "$work/pki" > "$work/parties.txt"
cat "$work/parties.txt"
store=$work/store
mkdir -p "$store/db"
"$build/examples/zelto_store_ldif" "$work/pki" "$store" alice bob
sed -e "s|@SCHEMA@|$PWD/examples/directory/cert_store.schema|" -e "s|@STORE@|$store|" \
  examples/directory/slapd.conf.in > "$store/slapd.conf"
slapadd -q -f "$store/slapd.conf" -l "$store/data.ldif"

# A free port below the system's range of outgoing ports: slapd that cannot listen ends.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=
for _ in $(seq 20); do
  try=$((20000 + RANDOM % 10000))
  listening "$try" && continue
  slapd -f "$store/slapd.conf" -h "ldap://127.0.0.1:$try/" -d 0 </dev/null >"$store/slapd.log" 2>&1 &
  slapd_pid=$!
  for _ in $(seq 100); do
    listening "$try" && { port=$try; break; }
    kill -0 "$slapd_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] && break
  kill "$slapd_pid" 2>/dev/null || true
  wait "$slapd_pid" 2>/dev/null || true
  slapd_pid=
done
[ -n "$port" ] || { echo "slapd did not start:" >&2; cat "$store/slapd.log" >&2; exit 1; }
echo "directory on ldap://127.0.0.1:$port"

echo "== bob's exchange certificate from the directory, then from the cache"
bob_dn=$(sed -n 's/^bob \(.*\) sig=.*/\1/p' "$work/parties.txt")
"$build/examples/zelto_fetch_certificate" "$provider" "$work/pki" "ldap://127.0.0.1:$port" "$bob_dn" \
  1.2.398.3.10.1.4.1.1

echo "== a CMS message signed by alice and checked against the directory"
"$build/examples/zelto_cms_sign_verify" "$provider" "$work/pki" "ldap://127.0.0.1:$port" alice
