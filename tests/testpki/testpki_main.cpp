// zelto-testpki OUTDIR: mints a CA, the user "alice" (signature and exchange certificates
// in a stand-in container) and a CRL revoking alice's exchange certificate (keyCompromise)
// into OUTDIR: ca.der, alice-sig.der, alice-exch.der, crl.der, containers under
// OUTDIR/containers.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "testpki/testpki.h"

namespace {

bool save(const std::string& path, const zelto::testpki::Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zelto-testpki OUTDIR\n");
        return 2;
    }
    const std::string out = argv[1];
    mkdir(out.c_str(), 0755);
    mkdir((out + "/containers").c_str(), 0700);
    using namespace zelto::testpki;
    TestPki pki(out + "/containers");
    Bytes ca, crl;
    UserCerts alice;
    UserSpec user;
    user.container = "alice";
    CrlSpec c;
    if (pki.MintCA(CaSpec{}, &ca) || pki.MintUser(user, &alice)) {
        std::fprintf(stderr, "zelto-testpki: %s\n", pki.lastError().c_str());
        return 1;
    }
    c.entries = {{alice.exchSerial, kReasonKeyCompromise}};
    if (pki.MintCRL(c, &crl)) {
        std::fprintf(stderr, "zelto-testpki: %s\n", pki.lastError().c_str());
        return 1;
    }
    const bool ok = save(out + "/ca.der", ca) && save(out + "/alice-sig.der", alice.sig) &&
                    save(out + "/alice-exch.der", alice.exch) && save(out + "/crl.der", crl);
    return ok ? 0 : 1;
}
