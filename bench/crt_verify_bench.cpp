// The certificate verifier against OpenSSL (anchor) on the same GOST fixtures, made at
// start-up with the openssl command and the gost engine: a CA, a leaf and the CA's CRL of
// 100,000 revoked entries (ZELTO_VERIFY_BENCH_ENTRIES changes the count) that does not list
// the leaf.
//   TCRTVERIFY::Verify (CA and CRL loaded, signature through the stand-in provider)
//   vs  d2i_X509 + X509_verify_cert with X509_V_FLAG_CRL_CHECK
// on 1 and 8 threads. Both parse the leaf on every round. The library checks an openssl
// signature twice (stored order, then the provider's byte order), openssl once; openssl
// also checks the CRL's signature on every verification, the library once when loading it,
// so openssl without CRL checking is measured too. The stand-in provider serialises its
// calls, which bounds the library's rows on 8 threads.
#include <benchmark/benchmark.h>
#include <openssl/engine.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crt_verify.h"
#include "kcsp_binding.h"
#include "support/env/standin_env.h"

namespace {

using zelto::test::TempDir;

const char kEngineConf[] =
    "openssl_conf = openssl_def\n[openssl_def]\nengines = engine_section\n[engine_section]\ngost = gost_section\n"
    "[gost_section]\nengine_id = gost\ndefault_algorithms = ALL\n"
    "[ca]\ndefault_ca = bench\n[bench]\ndatabase = index.txt\ncrlnumber = crlnumber\ncertificate = ca.pem\n"
    "private_key = ca.key\ndefault_md = md_gost12_256\ndefault_crl_days = 30\n"
    "[req]\ndistinguished_name = dn\n[dn]\n"
    "[v3_ca]\nbasicConstraints = critical, CA:true\nkeyUsage = critical, keyCertSign, cRLSign\n"
    "subjectKeyIdentifier = hash\n"
    "[v3_leaf]\nkeyUsage = critical, digitalSignature\nsubjectKeyIdentifier = hash\n"
    "authorityKeyIdentifier = keyid\ncertificatePolicies = 1.2.398.3.3.2.1\n"
    "[crl_ext]\nauthorityKeyIdentifier = keyid\n";

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Fixture {
    TempDir dir;
    std::vector<uint8_t> ca, leaf, crl;
    bool ok = false;
    Fixture() {
        const char* env = std::getenv("ZELTO_VERIFY_BENCH_ENTRIES");
        const int entries = env ? std::atoi(env) : 100000;
        if (dir.path().empty()) return;
        auto file = [&](const char* name) { return dir.path() + "/" + name; };
        std::ofstream(file("openssl.cnf")) << kEngineConf;
        {
            std::ofstream idx(file("index.txt"));
            for (int i = 0; i < entries; ++i) {
                char line[128];
                std::snprintf(line, sizeof line, "R\t301231235959Z\t240101000000Z%s\t%06X\tunknown\t/CN=u%d\n",
                              i % 3 ? "" : ",keyCompromise", 0x100000 + i, i);
                idx << line;
            }
            std::ofstream(file("crlnumber")) << "01\n";
        }
        auto run = [&](const std::string& cmd) {
            const std::string full = "cd '" + dir.path() + "' && OPENSSL_CONF=openssl.cnf " + cmd + " >/dev/null 2>&1";
            return std::system(full.c_str()) == 0;
        };
        ok = run("openssl genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out ca.key") &&
             run("openssl req -x509 -new -key ca.key -subj /CN=BenchCA -days 3650 -extensions v3_ca -out ca.pem") &&
             run("openssl genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out leaf.key") &&
             run("openssl req -new -key leaf.key -subj /CN=leaf -out leaf.csr") &&
             run("openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 7 -days 365 "
                 "-extfile openssl.cnf -extensions v3_leaf -out leaf.pem") &&
             run("openssl ca -batch -config openssl.cnf -gencrl -crlexts crl_ext -out crl.pem") &&
             run("openssl x509 -in ca.pem -outform DER -out ca.der") &&
             run("openssl x509 -in leaf.pem -outform DER -out leaf.der") &&
             run("openssl crl -in crl.pem -outform DER -out crl.der");
        if (!ok) {
            std::fprintf(stderr, "openssl could not make the benchmark fixtures\n");
            return;
        }
        ca = read_file(file("ca.der"));
        leaf = read_file(file("leaf.der"));
        crl = read_file(file("crl.der"));
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

TCRTVERIFY* library_verifier() {
    static TCRTVERIFY* v = [] {
        const Fixture& f = fixture();
        if (!f.ok || LoadKesraCSP(zelto::test::standinPath().c_str()) != 0) return static_cast<TCRTVERIFY*>(nullptr);
        auto* w = new TCRTVERIFY;
        if (w->SetCA(f.ca.data(), f.ca.size()) != 0 || w->SetCRL(f.crl.data(), f.crl.size(), 1) != 0 ||
            w->Verify(f.leaf.data(), f.leaf.size()) != 0) {
            std::fprintf(stderr, "the verifier refuses the benchmark fixtures\n");
            delete w;
            return static_cast<TCRTVERIFY*>(nullptr);
        }
        return w;
    }();
    return v;
}

X509* parse(const std::vector<uint8_t>& der) {
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

X509_STORE* openssl_store() {
    static X509_STORE* store = [] {
        const Fixture& f = fixture();
        ENGINE* e = ENGINE_by_id("gost");
        if (!f.ok || !e || !ENGINE_init(e)) return static_cast<X509_STORE*>(nullptr);
        ENGINE_set_default(e, ENGINE_METHOD_ALL);
        X509_STORE* s = X509_STORE_new();
        X509* ca = parse(f.ca);
        const unsigned char* p = f.crl.data();
        X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(f.crl.size()));
        X509_STORE_add_cert(s, ca);
        X509_STORE_add_crl(s, crl);
        X509_STORE_set_flags(s, X509_V_FLAG_CRL_CHECK);
        X509_free(ca);
        X509_CRL_free(crl);
        return s;
    }();
    return store;
}

void BM_verifier_Verify(benchmark::State& state) {
    TCRTVERIFY* v = library_verifier();
    if (!v) {
        state.SkipWithError("verifier not ready");
        return;
    }
    const auto& leaf = fixture().leaf;
    for (auto _ : state)
        if (v->Verify(leaf.data(), leaf.size()) != 0) state.SkipWithError("Verify failed");
}

void BM_openssl_X509_verify_cert(benchmark::State& state) {
    X509_STORE* store = openssl_store();
    if (!store) {
        state.SkipWithError("gost engine not available");
        return;
    }
    const auto& leaf = fixture().leaf;
    const bool withCrl = state.range(0) != 0;
    state.SetLabel(withCrl ? "CRL checked" : "no CRL check");
    for (auto _ : state) {
        X509* x = parse(leaf);
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        bool ok = x && ctx && X509_STORE_CTX_init(ctx, store, x, nullptr);
        if (ok && !withCrl) X509_VERIFY_PARAM_clear_flags(X509_STORE_CTX_get0_param(ctx), X509_V_FLAG_CRL_CHECK);
        if (!ok || X509_verify_cert(ctx) != 1) state.SkipWithError("X509_verify_cert failed");
        X509_STORE_CTX_free(ctx);
        X509_free(x);
    }
}

// The fixtures are made (and the CRL loaded on both sides) before any timing.
void Setup(const benchmark::State&) {
    library_verifier();
    openssl_store();
}

BENCHMARK(BM_verifier_Verify)->Setup(Setup)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_openssl_X509_verify_cert)->Setup(Setup)->Arg(1)->Arg(0)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
