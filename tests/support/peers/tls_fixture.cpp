/*
 * Gives the TLS fixture folder, made by its script on the first call, and paths inside it.
 */
#include "support/peers/tls_fixture.h"

#include "support/pki/pki_fixture.h"

namespace zelto::test {

const std::string& tls_pki_dir() {
    static const std::string dir = make_fixture_dir("make_tls_pki.sh", "tls_pki");
    return dir;
}

std::string tls_pki(const std::string& name) { return tls_pki_dir() + "/" + name; }

}  // namespace zelto::test
