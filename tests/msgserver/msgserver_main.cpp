// zelto-msgserver [--pki PKIDIR] ROOT IP PORT USER...: mints a test PKI (a CA, the server
// "srv" and the given users) under ROOT/containers, or with --pki uses the one zelto-testpki
// made in PKIDIR (its containers "srv" and the users, DNs "C=KZ;O=Zelto Test;CN=<name>"),
// serves the users' folders under ROOT/folders on IP (127.0.0.1 or 127.0.0.2) and PORT (0: a
// free one), prints the port on its first line and serves until its standard input closes.
// Certificates are verified through the CA kept with the server's signature key.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "msgserver/msgserver.h"
#include "pki_utility.h"
#include "testpki/testpki.h"

int main(int argc, char** argv) {
    std::string given;
    if (argc > 2 && std::string(argv[1]) == "--pki") {
        given = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 5) {
        std::fprintf(stderr, "usage: zelto-msgserver [--pki PKIDIR] ROOT IP PORT USER...\n");
        return 2;
    }
    const std::string root = argv[1];
    mkdir(root.c_str(), 0755);
    mkdir((root + "/containers").c_str(), 0700);
    mkdir((root + "/folders").c_str(), 0700);
    using namespace zelto;
    testpki::TestPki pki(given.empty() ? root + "/containers" : given + "/containers");
    testpki::Bytes ca;
    if (given.empty() && pki.MintCA(testpki::CaSpec{}, &ca)) {
        std::fprintf(stderr, "zelto-msgserver: %s\n", pki.lastError().c_str());
        return 1;
    }
    msgserver::Config cfg;
    cfg.ip = argv[2];
    cfg.port = std::atoi(argv[3]);
    cfg.root = root + "/folders";
    std::vector<std::string> names = {"srv"};
    for (int i = 4; i < argc; ++i) names.push_back(argv[i]);
    for (const std::string& name : names) {
        testpki::UserSpec spec;
        spec.container = name;
        testpki::UserCerts certs;
        if (given.empty() && pki.MintUser(spec, &certs)) {
            std::fprintf(stderr, "zelto-msgserver: %s\n", pki.lastError().c_str());
            return 1;
        }
        msgserver::Account a{name, "C=KZ;O=" + spec.org + ";CN=" + name};
        if (name == "srv")
            cfg.server = a;
        else
            cfg.users.push_back(a);
    }
    // The users' certificates are verified through the CA kept with the server's key.
    int ext = 0;
    if (SetVerify("srv", nullptr, 0, 0, &ext) != 0) {
        std::fprintf(stderr, "zelto-msgserver: the CA of srv's container is not usable (%d)\n", ext);
        return 1;
    }
    msgserver::MsgServer server(cfg);
    if (server.Start()) {
        std::fprintf(stderr, "zelto-msgserver: %s\n", server.error().c_str());
        return 1;
    }
    std::printf("%d\n", server.port());
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
