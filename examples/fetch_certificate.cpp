// A certificate fetched from a certificate store directory, then from the host-wide cache:
//
//   zelto_fetch_certificate <provider library> <PKI folder> <store URL> <DN> <key OID>
//
// The store client TCRTSIMPLE is a C++ class (tcrtsimple.h; there is no C interface to it).
// The PKI folder is a test PKI whose certificates the directory holds (examples/directory,
// zelto_store_ldif); <DN> names the party as zelto-testpki prints it, leaf first with ";"
// (CN=bob;O=Zelto Test;C=KZ), and <key OID> the key of the certificate wanted. The program
//  1. loads the verifier with the CA kept in the party's container and the CA's CRL, and makes
//     the host-wide certificate cache afresh (InitCertCache);
//  2. shows that the root-first form of the DN is no LDAP DN of the entry: 5, not found;
//  3. fetches the certificate by DN and key OID from the directory, verified; a certificate
//     whose key OID contains 1.2.398.3.10.1.4 (CRTS_CACHE_OID_STORE) is then kept in the cache;
//  4. fetches the party's signature certificate (not cached: no exchange key) by its serial
//     number over the whole directory (no DN), which finds the entry by its serialNumber value;
//  5. fetches it again through a client whose store URL names no directory: the cache answers
//     (in any DN form: the cache matches the certificate's own Name).
// The exit status is 0 only when every step answered as described.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cert_cache.h"
#include "dn_norm.h"
#include "kcsp_binding.h"
#include "pki_utility.h"
#include "tcrtsimple.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned kStandinRoot = 0x5A01;  // the stand-in provider's container folder
constexpr size_t kDnMax = 4096;

Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int step(const char* what, int rc, int expected) {
    std::printf("%-52s %d%s\n", what, rc, rc == expected ? "" : "  (unexpected)");
    return rc == expected ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <provider> <PKI folder> <store URL> <DN> <key OID>\n", argv[0]);
        return 2;
    }
    const std::string pki = argv[2];
    std::string url = argv[3];
    const char* dn = argv[4];
    const char* oid = argv[5];
    if (LoadKesraCSP(argv[1]) != 0) return 1;
    const std::string containers = pki + "/containers";
    CPSetProvParam(0, kStandinRoot, reinterpret_cast<const uint8_t*>(containers.c_str()), 0);

    // 1. The verifier: the CA kept with the party's signature key (the container is named
    //    after the party's CN here), and the CRL.
    char cn[kDnMax + 1];
    Bytes crl = read_all(pki + "/crl.der");
    int ext = 0;
    if (get_cn(dn, cn, sizeof cn, ';') != 0 || SetVerify(cn, crl.data(), crl.size(), 1, &ext) != 0) {
        std::fprintf(stderr, "no verifier from the container %s (%d)\n", cn, ext);
        return 1;
    }
    const bool owner = InitCertCache() == CERT_CACHE_OK;

    int bad = 0;
    unsigned char* cert = nullptr;
    long len = 0;
    Bytes fetched;
    {
        TCRTSIMPLE store;
        store.SetStoreURL(&url[0]);
        store.SetTimeOut(10);
        // 2. The root-first normal form names no entry of the directory (nor anything in the
        //    cache yet, which would match it).
        char rootFirst[kDnMax + 1];
        std::snprintf(rootFirst, sizeof rootFirst, "%s", dn);
        dn2norm(rootFirst);
        bad += step("by the root-first DN, from the directory:", store.GetCertByKeyOID(1, rootFirst, oid, &cert, &len),
                    CRTS_ERR_NOT_FOUND);

        // 3. From the directory, by the DN leaf first.
        bad += step("by DN and key OID, from the directory:", store.GetCertByKeyOID(1, dn, oid, &cert, &len), 0);
        fetched.assign(cert, cert + len);
        std::printf("  subject %s, key OID %s\n", store.subject ? store.subject : "?", store.keyOid ? store.keyOid : "?");

        // 4. The party's signature certificate (never cached: not an exchange key) by its
        //    serial number, as the library reads it, over the whole directory.
        Bytes sig = read_all(pki + "/" + cn + "-sig.der");
        if (store.load_Certificate(sig.data(), static_cast<long>(sig.size())) != 0) return 1;
        Bytes serial(store.serial, store.serial + store.serialLen);
        bad += step("by serial number, no DN, from the directory:",
                    store.GetCertBySerial(1, nullptr, serial.data(), static_cast<long>(serial.size()), &cert, &len), 0);
        bad += Bytes(cert, cert + len) != sig;
    }
    {
        // 5. No directory: the cache answers.
        TCRTSIMPLE store;
        char nowhere[] = "ldap://127.0.0.1:1";
        store.SetStoreURL(nowhere);
        bad += step("by DN and key OID, no directory (the cache):", store.GetCertByKeyOID(1, dn, oid, &cert, &len), 0);
        bad += Bytes(cert, cert + len) != fetched;
    }
    if (owner) DelCertCache();
    return bad ? 1 : 0;
}
