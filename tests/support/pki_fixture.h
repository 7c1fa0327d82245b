// The GOST test PKI made by tests/fixtures/make_pki.sh with the openssl command, shared by
// every test program of a build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelto::test {

// The fixture folder, made on first use; fails the calling test's setup when it cannot be made.
const std::string& pki_dir();
// A file of the fixture folder, read whole (empty when missing).
std::vector<uint8_t> pki_file(const std::string& name);
// Runs a shell command with OPENSSL_CONF set to the fixture's engine configuration; answers
// its exit status.
int pki_openssl(const std::string& command);

}  // namespace zelto::test
