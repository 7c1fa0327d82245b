// zelto-testpki [--party NAME[,SIGN_OID[,EXCH_OID]]]... [--sign-key-oid OID]
//               [--exch-key-oid OID] [--revoke NAME]... OUTDIR
//
// Mints a CA and users (signature and exchange certificates bound in stand-in containers,
// the CA kept with each signature key) into OUTDIR: ca.der, <name>-sig.der, <name>-exch.der,
// crl.der, containers under OUTDIR/containers.
//
// Without --party: the user "alice" and a CRL revoking alice's exchange certificate
// (keyCompromise). With --party (repeatable): those users, each with the key OIDs given
// after its name, else those of --sign-key-oid / --exch-key-oid, else the system's own; the
// CRL revokes nothing but the signature certificates of the parties named by --revoke
// (keyCompromise); one line per party is printed:
//   <name> <DN> sig=<serial> <key OID> exch=<serial> <key OID>
// where <DN> is the subject as the library reads it from the certificate, leaf first with ";"
// (CN=alice;O=Zelto Test;C=KZ): the form that a directory takes as the base of the party's
// entry, that the certificate cache keeps, and that every DN parameter of the C interface
// takes. The root-first normal form (C=KZ;O=Zelto Test;CN=alice) names the same party where
// DNs are compared, but is no LDAP DN of the entry: a directory answers "not found".
// For example two parties whose exchange certificates the certificate cache keeps:
//   zelto-testpki --exch-key-oid 1.3.6.1.4.1.6801.1.8.1 --party alice --party bob OUTDIR
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tcrtsimple.h"
#include "testpki/testpki.h"

namespace {

using namespace zelto::testpki;

bool save(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

int usage() {
    std::fprintf(stderr,
                 "usage: zelto-testpki [--party NAME[,SIGN_OID[,EXCH_OID]]]... [--sign-key-oid OID] "
                 "[--exch-key-oid OID] [--revoke NAME]... OUTDIR\n");
    return 2;
}

struct Party {
    std::string name, signOid, exchOid;
};

// "NAME[,SIGN_OID[,EXCH_OID]]"; empty OIDs take the defaults.
Party parse_party(const std::string& arg) {
    Party p;
    const size_t a = arg.find(',');
    p.name = arg.substr(0, a);
    if (a != std::string::npos) {
        const size_t b = arg.find(',', a + 1);
        p.signOid = arg.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        if (b != std::string::npos) p.exchOid = arg.substr(b + 1);
    }
    return p;
}

int fail(const TestPki& pki) {
    std::fprintf(stderr, "zelto-testpki: %s\n", pki.lastError().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Party> parties;
    std::vector<std::string> revoked;
    std::string signOid = kSystemSignKeyOid, exchOid = kSystemExchKeyOid, out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--party" && hasValue) {
            parties.push_back(parse_party(argv[++i]));
            if (parties.back().name.empty()) return usage();
        } else if (arg == "--sign-key-oid" && hasValue) {
            signOid = argv[++i];
        } else if (arg == "--exch-key-oid" && hasValue) {
            exchOid = argv[++i];
        } else if (arg == "--revoke" && hasValue) {
            revoked.push_back(argv[++i]);
        } else if (out.empty() && arg.rfind("--", 0) != 0) {
            out = arg;
        } else {
            return usage();
        }
    }
    if (out.empty()) return usage();
    for (const std::string& name : revoked) {
        bool known = false;
        for (const Party& p : parties) known = known || p.name == name;
        if (!known) return usage();
    }
    const bool defaultUser = parties.empty();
    if (defaultUser) parties.push_back({"alice", "", ""});

    mkdir(out.c_str(), 0755);
    mkdir((out + "/containers").c_str(), 0700);
    TestPki pki(out + "/containers");
    Bytes ca, crl;
    if (pki.MintCA(CaSpec{}, &ca)) return fail(pki);
    bool ok = save(out + "/ca.der", ca);
    CrlSpec c;
    for (const Party& p : parties) {
        UserSpec user;
        user.container = p.name;
        user.signKeyOid = p.signOid.empty() ? signOid : p.signOid;
        user.exchKeyOid = p.exchOid.empty() ? exchOid : p.exchOid;
        UserCerts certs;
        if (pki.MintUser(user, &certs)) return fail(pki);
        ok = ok && save(out + "/" + p.name + "-sig.der", certs.sig) && save(out + "/" + p.name + "-exch.der", certs.exch);
        if (defaultUser) {
            c.entries = {{certs.exchSerial, kReasonKeyCompromise}};
        } else {
            for (const std::string& name : revoked)
                if (name == p.name) c.entries.push_back({certs.sigSerial, kReasonKeyCompromise});
            TCRTSIMPLE reader;
            if (reader.load_Certificate(certs.sig.data(), static_cast<long>(certs.sig.size())) != 0 || !reader.subject) {
                std::fprintf(stderr, "zelto-testpki: the certificate of %s does not read back\n", p.name.c_str());
                return 1;
            }
            std::printf("%s %s sig=%x %s exch=%x %s\n", p.name.c_str(), reader.subject, certs.sigSerial,
                        user.signKeyOid.c_str(), certs.exchSerial, user.exchKeyOid.c_str());
        }
    }
    if (pki.MintCRL(c, &crl)) return fail(pki);
    ok = ok && save(out + "/crl.der", crl);
    return ok ? 0 : 1;
}
