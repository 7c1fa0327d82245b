// A certificate from the shared certificate cache against getting the same certificate
// another cheap way (anchors):
//   TKeysList::getNodeBySN on a full segment (about 250 records of a realistic
//   certificate), the record newest, oldest or missing (a whole walk)
//   vs  d2i_X509 of the same DER in memory, and reading the DER from a file then d2i_X509.
// Every lookup copies the whole 264 KiB segment under the semaphore, so the oldest record
// costs about what a miss does.
// The store client's fetch of a test-PKI certificate by serial, served from the cache
// without and with verification (the CA loaded, the signature checked by the stand-in
// provider), against fetching it from a private slapd: the client's own LDAP fetch (cache
// bypassed) and the ldapsearch command (anchor).
// The process runs in an IPC namespace of its own (needs root), so the host's cache is never
// touched.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cert_cache.h"
#include "crt_verify.h"
#include "support/pki/cert_store_ldif.h"
#include "support/env/scratch_dir.h"
#include "support/peers/slapd_peer.h"
#include "tcrtsimple.h"
#include "testpki/testpki.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A self-signed P-256 certificate of the usual size (about 450 bytes).
Bytes make_certificate() {
    Bytes der;
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* x = X509_new();
    if (key && x) {
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 0x1234567);
        X509_gmtime_adj(X509_getm_notBefore(x), 0);
        X509_gmtime_adj(X509_getm_notAfter(x), 365L * 86400);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("KZ"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Org"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Ivanov Ivan"), -1,
                                   -1, 0);
        X509_set_issuer_name(x, name);
        X509_set_pubkey(x, key);
        if (X509_sign(x, key, EVP_sha256()) > 0) {
            const int n = i2d_X509(x, nullptr);
            der.resize(static_cast<size_t>(n));
            unsigned char* p = der.data();
            i2d_X509(x, &p);
        }
    }
    X509_free(x);
    EVP_PKEY_free(key);
    return der;
}

struct Fixture {
    Bytes der;
    std::string path;
    Bytes oldest{0x01, 0x23, 0x45, 0x67}, newest{0x7F, 0x00, 0x00, 0x01}, missing{0x55, 0x55};
    bool ok = false;

    Fixture() {
        der = make_certificate();
        char tmpl[] = "/tmp/zelto-cache-bench-XXXXXX";
        const int fd = mkstemp(tmpl);
        if (der.empty() || fd < 0) return;
        path = tmpl;
        ok = write(fd, der.data(), der.size()) == static_cast<ssize_t>(der.size());
        close(fd);
        if (!ok || unshare(CLONE_NEWIPC) != 0 || InitCertCache() != 0) {
            ok = false;
            return;
        }
        Bytes key(65, 0x04);
        auto add = [&](Bytes serial) {
            char dn[] = "C=KZ;O=Org;CN=Ivanov Ivan";
            char oid[] = "1.2.398.3.10.1.4";
            return keyslist->addNode(serial.data(), static_cast<int>(serial.size()), dn, oid, key.data(),
                                     static_cast<int>(key.size()), der.data(), static_cast<int>(der.size()), 1) == 0;
        };
        ok = add(oldest);
        // Fill the segment up to its read bound, the oldest record still inside it.
        auto pad8 = [](size_t n) { return (n + 7) / 8 * 8; };
        const size_t record = 40 + 8 + pad8(sizeof "C=KZ;O=Org;CN=Ivanov Ivan") + pad8(sizeof "1.2.398.3.10.1.4") +
                              pad8(key.size()) + pad8(der.size()) + 16;
        for (uint32_t i = 0; ok && i < CERT_CACHE_READ_LIMIT / record - 2; ++i)
            ok = add({0x10, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)});
        ok = ok && add(newest);
    }
    ~Fixture() {
        if (!path.empty()) unlink(path.c_str());
        DelCertCache();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void lookup(benchmark::State& state, const Bytes& serial, int expect) {
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("no private cache (needs root for an IPC namespace)");
        return;
    }
    std::unique_ptr<KEYSLIST> out(new KEYSLIST);
    Bytes s = serial;
    for (auto _ : state) {
        const int rc = keyslist->getNodeBySN(s.data(), static_cast<int>(s.size()), out.get());
        if (rc != expect) {
            state.SkipWithError("unexpected lookup result");
            break;
        }
        benchmark::DoNotOptimize(out->cert[0]);
    }
}

void BM_CacheHitNewest(benchmark::State& state) { lookup(state, fixture().newest, 0); }
void BM_CacheHitOldest(benchmark::State& state) { lookup(state, fixture().oldest, 0); }
void BM_CacheMiss(benchmark::State& state) { lookup(state, fixture().missing, CERT_CACHE_NOT_FOUND); }

void BM_AnchorParseDer(benchmark::State& state) {
    const Bytes& der = fixture().der;
    for (auto _ : state) {
        const unsigned char* p = der.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        benchmark::DoNotOptimize(x);
        X509_free(x);
    }
}

void BM_AnchorReadFileAndParse(benchmark::State& state) {
    const std::string& path = fixture().path;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        const Bytes der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const unsigned char* p = der.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        benchmark::DoNotOptimize(x);
        X509_free(x);
    }
}

// The test-PKI certificate in the cache (newest) and in a slapd certificate store.
struct StoreFixture {
    zelto::test::ScratchDir dir;
    Bytes ca, cert, serial;
    std::unique_ptr<zelto::test::SlapdPeer> slapd;
    std::string url;
    bool ok = false;

    StoreFixture() {
        if (!fixture().ok) return;
        zelto::testpki::TestPki pki(dir.path());
        zelto::testpki::UserSpec u;
        u.cn = u.container = "ivanov";
        u.org = "Zelto";  // the subject the directory entry is named by
        u.notBeforeOffset = -3 * 86400;
        u.signKeyOid = zelto::testpki::kSystemExchKeyOid;
        if (pki.MintCA(zelto::testpki::CaSpec{}, &ca) != 0 || pki.MintCertificate(u, &cert) != 0) return;
        TCRTSIMPLE parsed;
        if (parsed.load_Certificate(cert.data(), static_cast<long>(cert.size())) != 0) return;
        serial.assign(parsed.serial, parsed.serial + parsed.serialLen);
        if (AddCertNode(serial.data(), static_cast<int>(serial.size()), parsed.subject, parsed.keyOid, parsed.pubKey,
                        static_cast<int>(parsed.pubKeyLen), cert.data(), static_cast<int>(cert.size()),
                        static_cast<unsigned long>(time(nullptr))) != 0 ||
            cert_vrf->SetCA(ca.data(), ca.size()) != 0)
            return;
        const zelto::test::StoreEntry entry{"cn=ivanov,o=Zelto,c=KZ",
                                            {{"cn", zelto::test::text_value("ivanov")},
                                             {"serialNumber", serial},
                                             {"userCertificate;binary", cert}}};
        if (!zelto::test::write_cert_store(dir.path(), {entry}, ca)) return;
        slapd.reset(new zelto::test::SlapdPeer(dir.path()));
        url = "ldap://127.0.0.1:" + std::to_string(slapd->ldapPort());
        ok = slapd->ok();
    }
};

StoreFixture& store_fixture() {
    static StoreFixture f;
    return f;
}

void store_cache_hit(benchmark::State& state, int verify) {
    StoreFixture& f = store_fixture();
    if (!f.ok) {
        state.SkipWithError("no store fixture (needs root, slapd and the stand-in provider)");
        return;
    }
    std::unique_ptr<TCRTSIMPLE> store(new TCRTSIMPLE);
    for (auto _ : state) {
        unsigned char* out = nullptr;
        long len = 0;
        if (store->GetCertBySerial(verify, nullptr, f.serial.data(), static_cast<long>(f.serial.size()), &out,
                                   &len) != 0 ||
            len != static_cast<long>(f.cert.size())) {
            state.SkipWithError("the cached certificate was not served");
            break;
        }
        benchmark::DoNotOptimize(out[0]);
    }
}

void BM_StoreCacheHit(benchmark::State& state) { store_cache_hit(state, 0); }
void BM_StoreCacheHitVerified(benchmark::State& state) { store_cache_hit(state, 1); }

// The client's directory fetch by key OID under the entry's DN with the cache list detached:
// the cache answers a DN by the meaning of its certificate's Name, so it would serve every
// round after the first; without it every round binds, searches and chooses.
void BM_StoreLdapFetch(benchmark::State& state) {
    StoreFixture& f = store_fixture();
    if (!f.ok) {
        state.SkipWithError("no store fixture (needs root, slapd and the stand-in provider)");
        return;
    }
    struct Detached {
        TKeysList* saved = keyslist;
        Detached() { keyslist = nullptr; }
        ~Detached() { keyslist = saved; }
    } detached;
    for (auto _ : state) {
        std::unique_ptr<TCRTSIMPLE> store(new TCRTSIMPLE);
        store->SetStoreURL(&f.url[0]);
        unsigned char* out = nullptr;
        long len = 0;
        const int rc = store->GetCertByKeyOID(0, "cn=ivanov,o=Zelto,c=KZ", zelto::testpki::kSystemExchKeyOid, &out,
                                              &len);
        if (rc != 0) {
            state.SkipWithError(("the directory fetch answered " + std::to_string(rc)).c_str());
            break;
        }
        benchmark::DoNotOptimize(out[0]);
    }
}

// Anchor: the same entry's certificate read by the ldapsearch command.
void BM_AnchorLdapsearch(benchmark::State& state) {
    StoreFixture& f = store_fixture();
    if (!f.ok) {
        state.SkipWithError("no store fixture (needs root, slapd and the stand-in provider)");
        return;
    }
    const std::string cmd = "ldapsearch -x -LLL -H " + f.url +
                            " -b cn=ivanov,o=Zelto,c=KZ -s base 'userCertificate;binary' 2>/dev/null";
    for (auto _ : state) {
        FILE* p = popen(cmd.c_str(), "r");
        char buf[4096];
        size_t n = 0, got;
        while (p && (got = fread(buf, 1, sizeof buf, p)) > 0) n += got;
        if (!p || pclose(p) != 0 || n < f.cert.size()) {
            state.SkipWithError("ldapsearch did not deliver the certificate");
            break;
        }
    }
}

BENCHMARK(BM_CacheHitNewest);
BENCHMARK(BM_CacheHitOldest);
BENCHMARK(BM_CacheMiss);
BENCHMARK(BM_AnchorParseDer);
BENCHMARK(BM_AnchorReadFileAndParse);
BENCHMARK(BM_StoreCacheHit);
BENCHMARK(BM_StoreCacheHitVerified);
BENCHMARK(BM_StoreLdapFetch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorLdapsearch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
