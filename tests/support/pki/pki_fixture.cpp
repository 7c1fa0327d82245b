/*
 * Builds the shared GOST test PKI folder under the build tree by running a fixture script, keeps
 * its path in a function-local static, and reads files or runs openssl commands inside it.
 */
#include "support/pki/pki_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zelto::test {

// Paths are single-quoted for the shell; the folder is created first, the script's output goes to
// <folder>.log, and either nonzero status throws.
std::string make_fixture_dir(const std::string& script, const std::string& folder) {
    const std::string d = std::string(ZELTO_TEST_BINARY_DIR) + "/" + folder;
    const std::string cmd = "bash '" + std::string(ZELTO_TEST_SOURCE_DIR) + "/tests/fixtures/" + script + "' '" + d +
                            "' >'" + d + ".log' 2>&1";
    if (std::system(("mkdir -p '" + d + "'").c_str()) != 0 || std::system(cmd.c_str()) != 0)
        throw std::runtime_error("cannot make the test fixture " + folder + ": see " + d + ".log");
    return d;
}

const std::string& pki_dir() {
    // If make_fixture_dir throws, the static stays uninitialised and the next call tries again.
    static const std::string dir = make_fixture_dir("make_pki.sh", "pki");
    return dir;
}

std::vector<uint8_t> pki_file(const std::string& name) {
    std::ifstream in(pki_dir() + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int pki_openssl(const std::string& command) {
    // Runs the command inside the folder, with OPENSSL_CONF set for that command only.
    const std::string full = "cd '" + pki_dir() + "' && OPENSSL_CONF='" + pki_dir() + "/openssl.cnf' " + command;
    return std::system(full.c_str());
}

}  // namespace zelto::test
