// A detached signature of a document through the CMS message API and its check, against
// OpenSSL's CMS_sign and CMS_verify of the same bytes, measured in the same run:
//  - CmsMessageSignVerify: CMSMessageSign of the document in four parts with a test-PKI
//    user's container of the stand-in provider, then CMSMessageVerifySign (the signer's
//    certificate fetched from a private slapd store and checked by the verifier);
//  - OpensslCmsSignVerify: CMS_sign with CMS_DETACHED and CMS_verify with the detached data,
//    a GOST R 34.10-2012 key through the gost engine, no chain check.
// Both digest the whole document twice (sign, verify); the ratio is the API's cost over the
// anchor. ZELTO_CMS_MESSAGE_BENCH_MIB sets the document size (4 MiB by default).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cms_message.h"
#include "kcsp_binding.h"
#include "openssl_cms_anchor.h"
#include "provider/standin.h"
#include "support/pki/cert_store_ldif.h"
#include "support/env/scratch_dir.h"
#include "support/peers/slapd_peer.h"
#include "testpki/testpki.h"
#include "crt_verify.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes& document() {
    static const Bytes doc = [] {
        const char* mib = getenv("ZELTO_CMS_MESSAGE_BENCH_MIB");
        const size_t size = static_cast<size_t>(mib ? atoi(mib) : 4) << 20;
        Bytes d(size);
        uint32_t x = 12345;
        for (auto& b : d) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
        return d;
    }();
    return doc;
}

// The signer "bench" of a test PKI and a store holding its signature certificate.
struct Signer {
    zelto::test::ScratchDir dir;
    std::unique_ptr<zelto::test::SlapdPeer> slapd;
    std::string url;
    bool ready = false;

    Signer() {
        const std::string lib = std::string(ZELTO_BINARY_DIR) + "/tests/provider/libkesra-standin.so";
        if (dir.path().empty() || LoadKesraCSP(lib.c_str()) != 0) return;
        zelto::testpki::TestPki pki(dir.path());
        zelto::testpki::UserSpec u;
        u.container = "bench";
        u.org = "Zelto";
        Bytes ca;
        zelto::testpki::UserCerts certs;
        if (pki.MintCA(zelto::testpki::CaSpec{}, &ca) != 0 || pki.MintUser(u, &certs) != 0) return;
        // The signer is verified, which takes the CA that issued it.
        if (cert_vrf->SetCA(ca.data(), ca.size()) != 0) return;
        const std::string store = dir / "store";
        mkdir(store.c_str(), 0700);
        const std::vector<zelto::test::StoreEntry> entries = {
            {"cn=bench,o=Zelto,c=KZ",
             {{"cn", zelto::test::text_value("bench")},
              {"serialNumber", zelto::test::cert_serial(certs.sig)},
              {"userCertificate;binary", certs.sig}}}};
        if (!zelto::test::write_cert_store(store, entries, ca)) return;
        slapd = std::make_unique<zelto::test::SlapdPeer>(store);
        if (!slapd->ok()) return;
        url = "ldap://127.0.0.1:" + std::to_string(slapd->ldapPort());
        ready = true;
    }
};

Signer* signer() {
    static Signer* s = new Signer;
    return s->ready ? s : nullptr;
}

void CmsMessageSignVerify(benchmark::State& state) {
    Signer* s = signer();
    if (!s) return state.SkipWithError("stand-in or slapd not available");
    Bytes doc = document();
    const size_t quarter = doc.size() / 4;
    unsigned char* parts[4];
    int sizes[4];
    for (int i = 0; i < 4; ++i) {
        parts[i] = doc.data() + quarter * static_cast<size_t>(i);
        sizes[i] = static_cast<int>(i == 3 ? doc.size() - 3 * quarter : quarter);
    }
    CMS_MESSAGE_PARAMS p{};
    p.size = CMS_MESSAGE_PARAMS_SIZE;
    p.container = const_cast<char*>("bench");
    p.storeURL = &s->url[0];
    p.validTime = 3600;
    for (auto _ : state) {
        unsigned char* cms = nullptr;
        unsigned int len = 0;
        if (CMSMessageSign(&p, 4, parts, sizes, &cms, &len) != 0) return state.SkipWithError("signing failed");
        const int rc = CMSMessageVerifySign(&p, 0, cms, len, 4, parts, sizes);
        CMSMessageFreeRes(cms);
        if (rc != 0) return state.SkipWithError("verification failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

void OpensslCmsSignVerify(benchmark::State& state) {
    zelto::bench::OpensslCmsAnchor anchor;
    if (!anchor.ready()) return state.SkipWithError("gost engine not available");
    const Bytes& doc = document();
    for (auto _ : state)
        if (!anchor.signVerify(doc.data(), static_cast<int>(doc.size()), true))
            return state.SkipWithError("CMS_sign or CMS_verify failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

}  // namespace

BENCHMARK(CmsMessageSignVerify)->Unit(benchmark::kMillisecond);
BENCHMARK(OpensslCmsSignVerify)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
