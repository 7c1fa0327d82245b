// The GOST test PKI made by tests/fixtures/make_pki.sh with the openssl command, shared by
// every test program of a build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelto::test {

// Runs tests/fixtures/<script> into <build>/<folder> (the script does nothing when the folder
// is up to date) and answers the folder; throws when the script fails.
std::string make_fixture_dir(const std::string& script, const std::string& folder);
// The fixture folder, made on first use; fails the calling test's setup when it cannot be made.
const std::string& pki_dir();
// A file of the fixture folder, read whole (empty when missing).
std::vector<uint8_t> pki_file(const std::string& name);
// Runs a shell command with OPENSSL_CONF set to the fixture's engine configuration; answers
// its exit status.
int pki_openssl(const std::string& command);

}  // namespace zelto::test
