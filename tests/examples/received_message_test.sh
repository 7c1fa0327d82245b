#!/usr/bin/env bash
# The two receivers shown to users, examples/secure_message.c and the README's C program,
# each run where alice's signature verifies and where the CRL revokes her signature
# certificate. The first message is extracted and equals the file sent; the second is
# refused: each signer's state shown, a non-zero exit, nothing written to the output folder.
# The example also receives messages made by MESSAGE_FIXTURE: alice's message whose envelope
# names mallory as its author (alice, who signed, is the sender, and the envelope's author is
# reported as differing) and a signed-only message (its own type shown, and extracted).
#
#   received_message_test.sh EXAMPLE README_PROGRAM TESTPKI STANDIN_PROVIDER MESSAGE_FIXTURE
#
# The README program works under /tmp/pki and /tmp/demo and binds the provider by a path
# relative to its working folder, as printed. So everything runs in a mount namespace with a
# /tmp of its own, each program also in an IPC namespace of its own (the test PKI reuses its
# serial numbers and the certificate cache is host-wide). 77 (skipped) where no such
# namespace can be made.
set -euo pipefail
example=$(realpath "$1") readme=$(realpath "$2") testpki=$(realpath "$3") standin=$(realpath "$4")
fixture=$(realpath "$5")

if [[ -z ${ZELTO_RECEIVERS_OWN_TMP:-} ]]; then
  for how in "" "--user --map-root-user"; do
    # shellcheck disable=SC2086
    if unshare $how --mount --ipc true 2>/dev/null; then
      ZELTO_RECEIVERS_OWN_TMP=1 exec unshare $how --mount --ipc bash "$0" "$@"
    fi
  done
  echo "no mount namespace can be made: skipped"
  exit 77
fi
for f in "$example" "$readme" "$testpki" "$standin" "$fixture"; do
  [[ $f != /tmp/* ]] || { echo "$f lies under /tmp, which is replaced here: skipped"; exit 77; }
done
mount -t tmpfs tmpfs /tmp

fail() { echo "FAIL: $*"; exit 1; }
sent=/tmp/sent/README.md
mkdir -p /tmp/sent
printf 'A report for bob.\n%.0s' {1..200} > "$sent"

# A test PKI of alice and bob in /tmp/pki, the extra arguments given to zelto-testpki.
make_pki() {
  rm -rf /tmp/pki
  "$testpki" --exch-key-oid 1.3.6.1.4.1.6801.1.8.1 --party alice --party bob "$@" /tmp/pki >/dev/null
}

# Every file below a folder (none when it is absent).
files_in() { [[ -d $1 ]] && find "$1" -type f || true; }

# The example program: alice's message made and received in /tmp/message; with a message
# given, that message received there.
run_example() {
  local args=("$standin" /tmp/pki "$sent" /tmp/message)
  [[ $# == 0 ]] || args=(--receive "$standin" /tmp/pki "$1" /tmp/message)
  rm -rf /tmp/message
  set +e
  unshare --ipc "$example" "${args[@]}" > /tmp/example.out 2>&1
  echo $? > /tmp/example.rc
  set -e
  cat /tmp/example.out
}

# The README program as printed: run from a folder that holds README.md and the provider at
# build/release/tests/provider.
run_readme() {
  rm -rf /tmp/demo /tmp/src
  mkdir -p /tmp/demo/out /tmp/src/build/release/tests/provider
  cp "$sent" /tmp/src/README.md
  ln -s "$standin" /tmp/src/build/release/tests/provider/libkesra-standin.so
  set +e
  (cd /tmp/src && unshare --ipc "$readme") > /tmp/readme.out 2>&1
  echo $? > /tmp/readme.rc
  set -e
  cat /tmp/readme.out
}

echo "== alice's signature verifies"
make_pki
run_example
[[ $(cat /tmp/example.rc) == 0 ]] || fail "the example refused a verified message"
cmp "$sent" /tmp/message/received/README.md || fail "the example's extracted file differs"
grep -q "type 3 (encrypted, signed)" /tmp/example.out || fail "the example names no message type"
grep -q "sender: CN=alice;O=Zelto Test;C=KZ (signer, verified)" /tmp/example.out ||
  fail "the example does not name the signer as the sender"
! grep -q "who did not sign it" /tmp/example.out || fail "the example reports a differing author"
run_readme
[[ $(cat /tmp/readme.rc) == 0 ]] || fail "the README program refused a verified message"
cmp "$sent" /tmp/demo/in/README.md || fail "the README program's extracted file differs"
grep -q ": valid$" /tmp/readme.out || fail "the README program shows no valid signer"

echo "== alice's signature certificate revoked"
make_pki --revoke alice
run_example
[[ $(cat /tmp/example.rc) != 0 ]] || fail "the example accepted an unverified message"
grep -q "signature NOT VALID" /tmp/example.out || fail "the example does not show the signer's state"
grep -q "refused" /tmp/example.out || fail "the example does not say why"
[[ -z $(files_in /tmp/message/received) ]] || fail "the example extracted from an unverified message"
run_readme
[[ $(cat /tmp/readme.rc) != 0 ]] || fail "the README program accepted an unverified message"
grep -q ": NOT valid$" /tmp/readme.out || fail "the README program does not show the signer's state"
[[ -z $(files_in /tmp/demo/in) ]] || fail "the README program extracted from an unverified message"

# The README program always sends its own message, encrypted and signed: the rows below are
# the example's alone.
alice="CN=alice;O=Zelto Test;C=KZ" mallory="CN=mallory;O=Zelto Test;C=KZ"
make_pki --party mallory
mkdir -p /tmp/fixtures

echo "== the envelope's author rewritten to mallory, alice's signature verifying"
run_example
[[ $(cat /tmp/example.rc) == 0 ]] || fail "the example refused a verified message"
"$fixture" author /tmp/message/out/*.cms /tmp/pki/mallory-exch.der /tmp/fixtures/mallory.cms
run_example /tmp/fixtures/mallory.cms
# The envelope's originator is looked up by the author it names with alice's serial, which no
# certificate has together, so the content may stay sealed; what is extracted is what alice signed.
for f in $(files_in /tmp/message/received); do
  cmp "$sent" "$f" || fail "the example extracted $f, which alice did not send"
done
grep -q "signed by $alice at .*: signature valid" /tmp/example.out || fail "alice's signature does not verify"
grep -q "sender: $alice (signer, verified)" /tmp/example.out || fail "the example does not name the signer"
! grep -q "sender: $mallory" /tmp/example.out || fail "the example names the envelope's author as the sender"
grep -q "the envelope names $mallory as its author, who did not sign it" /tmp/example.out ||
  fail "the example does not report the envelope's differing author"

echo "== a signed-only message"
"$fixture" signed "$standin" /tmp/pki "$sent" /tmp/fixtures/signed.tbz
run_example /tmp/fixtures/signed.tbz
[[ $(cat /tmp/example.rc) == 0 ]] || fail "the example refused a verified signed-only message"
cmp "$sent" /tmp/message/received/README.md || fail "the example's extracted file differs"
grep -q "type 2 (signed)$" /tmp/example.out || fail "the example does not show the message's own type"
! grep -q "encrypted" /tmp/example.out || fail "the example calls a signed-only message encrypted"
grep -q "sender: $alice (signer, verified)" /tmp/example.out || fail "the example does not name the signer"
echo "ok"
