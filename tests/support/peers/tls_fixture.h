// The RSA certificates of tests/fixtures/make_tls_pki.sh, shared by the TLS and LDAP tests.
#pragma once

#include <string>

namespace zelto::test {

// The fixture folder, made on first use (throws when the script fails).
const std::string& tls_pki_dir();
// A file of that folder by name.
std::string tls_pki(const std::string& name);

}  // namespace zelto::test
