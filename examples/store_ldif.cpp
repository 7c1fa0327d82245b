// The entries of a certificate store directory for parties of a test PKI:
//
//   zelto_store_ldif <PKI folder> <store folder> <party>...
//
// writes <store folder>/data.ldif and <store folder>/rootdse.ldif for slapadd and the rootDSE
// line of examples/directory/slapd.conf.in. The layout is the one the store client reads
// (tcrtsimple.h, docs/recipes.md):
//  - an entry per party named by the subject of its certificates, leaf first
//    (cn=alice,o=Zelto Test,c=KZ), with the objectClass zeltoStoreEntry, its cn, a serialNumber
//    value per certificate holding the serial octets exactly as the library reads them (a
//    serial of up to four octets as four little-endian octets), and a userCertificate;binary
//    value per certificate (the DER): the signature and the exchange certificate both, since a
//    lookup by DN reads the entry named by the DN and chooses among its certificates;
//  - the entries above them (c=KZ, o=Zelto Test,c=KZ) with their naming attribute;
//  - cn=crl,c=KZ with the CA's CRL in CRL and the keyOID value that marks the CRL GetCRL takes;
//  - the CA certificate as cACertificate;binary on the root entry (rootdse.ldif).
// Values are written in Base64 ("attr:: ..."), as LDIF requires for binary values.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "dn_info.h"
#include "tcrtsimple.h"
#include "textutil.h"

namespace {

using Bytes = std::vector<unsigned char>;

bool read_all(const std::string& path, Bytes* out) {
    std::ifstream in(path, std::ios::binary);
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return in.good() || in.eof() ? !out->empty() : false;
}

std::string base64(const unsigned char* data, long n) {
    std::string out(static_cast<size_t>(4 * ((n + 2) / 3) + 1), '\0');
    long len = 0;
    Bin2Base(data, n, reinterpret_cast<unsigned char*>(&out[0]), &len);
    out.resize(static_cast<size_t>(len));
    return out;
}

// The LDAP DN of the first k parts of a parsed DN (root first): "name=value,..." leaf first.
std::string ldap_dn(const _DN_INFO* dn, int k, std::string* rdnName, std::string* rdnValue) {
    std::string text;
    for (int i = k - 1; i >= 0; --i) {
        const char *name = nullptr, *value = nullptr;
        if (dns2part(dn, i, &name, &value) != 0) return "";
        if (i == k - 1) {
            *rdnName = name;
            *rdnValue = value;
        }
        text += std::string(text.empty() ? "" : ",") + name + "=" + value;
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <PKI folder> <store folder> <party>...\n", argv[0]);
        return 2;
    }
    const std::string pki = argv[1], store = argv[2];
    std::ofstream data(store + "/data.ldif");
    std::set<std::string> written;
    auto entry = [&](const std::string& dn, const std::string& attr, const std::string& value) {
        if (!written.insert(dn).second) return;
        data << "dn: " << dn << "\nobjectClass: zeltoStoreEntry\n" << attr << ": " << value << "\n\n";
    };

    for (int p = 3; p < argc; ++p) {
        TCRTSIMPLE reader;  // parses a certificate as the library reads it
        std::string serials, certs, subject;
        for (const char* kind : {"-sig.der", "-exch.der"}) {
            const std::string path = pki + "/" + argv[p] + kind;
            Bytes der;
            if (!read_all(path, &der) || reader.load_Certificate(der.data(), static_cast<long>(der.size())) != 0) {
                std::fprintf(stderr, "%s: not a certificate\n", path.c_str());
                return 1;
            }
            subject = reader.subject;
            serials += "serialNumber:: " + base64(reader.serial, reader.serialLen) + "\n";
            certs += "userCertificate;binary:: " + base64(der.data(), static_cast<long>(der.size())) + "\n";
        }
        _DN_INFO dn{};
        if (dn_info(subject.c_str(), &dn) != 0 || dn.count < 1) {
            std::fprintf(stderr, "%s: a subject without parts\n", subject.c_str());
            dn_info_free(&dn);
            return 1;
        }
        std::string name, value;
        for (int k = 1; k < dn.count; ++k) {
            const std::string above = ldap_dn(&dn, k, &name, &value);
            entry(above, name, value);
        }
        const std::string own = ldap_dn(&dn, dn.count, &name, &value);
        dn_info_free(&dn);
        if (own.empty() || !written.insert(own).second) return 1;
        data << "dn: " << own << "\nobjectClass: zeltoStoreEntry\n"
             << name << ": " << value << "\n" << serials << certs << "\n";
    }

    Bytes crl, ca;
    if (!read_all(pki + "/crl.der", &crl) || !read_all(pki + "/ca.der", &ca)) {
        std::fprintf(stderr, "%s: no ca.der or crl.der\n", pki.c_str());
        return 1;
    }
    entry("c=KZ", "c", "KZ");
    data << "dn: cn=crl,c=KZ\nobjectClass: zeltoStoreEntry\ncn: crl\nCRL:: "
         << base64(crl.data(), static_cast<long>(crl.size())) << "\nkeyOID: " << CRTS_CRL_KEY_OID << "\n\n";
    std::ofstream root(store + "/rootdse.ldif");
    root << "dn:\ncACertificate;binary:: " << base64(ca.data(), static_cast<long>(ca.size())) << "\n";
    return data.good() && root.good() ? 0 : 1;
}
