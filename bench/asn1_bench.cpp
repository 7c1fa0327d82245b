// The ASN.1 tree engine against OpenSSL (anchor) on the same bytes: a CRL of 100,000
// revoked entries and a certificate, both made at start-up by the openssl command.
//   parse:     CheckTree + ReadTreeLen       vs  d2i_X509_CRL / d2i_X509
//   reencode:  SizeTree + WriteTree          vs  i2d_X509_CRL / i2d_X509 of the parsed object
//   roundtrip: check + read + write + free   vs  d2i + i2d + free
//   lookup:    InfoNode of every revoked serial by path  vs  sk_X509_REVOKED_value +
//              X509_REVOKED_get0_serialNumber + ASN1_INTEGER_get
#include <benchmark/benchmark.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/pki/pki_fixtures.h"
#include "tasn1.h"

namespace {

// Holds the DER bytes of a CRL with 100,000 revoked entries and of the CA certificate, made by the
// openssl command in a temporary folder and read into memory; if the folder or either file cannot
// be made, the process prints a message and exits with 1, so no row runs without its input.
struct Fixtures {
    std::vector<uint8_t> crl;
    std::vector<uint8_t> cert;
    Fixtures() {
        zelto::test::TempDir dir;
        if (!dir.ok() || !zelto::test::make_ca(dir) || !zelto::test::make_crl(dir, 100000)) {
            std::fprintf(stderr, "openssl could not make the benchmark fixtures\n");
            std::exit(1);
        }
        crl = zelto::test::read_file(dir.file("crl.der"));
        cert = zelto::test::read_file(dir.file("ca.der"));
    }
};

// A function-local static, made on first use and shared by every row, so the openssl command runs
// at most once per process.
const Fixtures& fixtures() {
    static const Fixtures f;
    return f;
}

// Argument 0 selects the CRL; any other value selects the certificate.
const std::vector<uint8_t>& input(int which) { return which == 0 ? fixtures().crl : fixtures().cert; }

// Labels the row and reports iterations times input size, e.g. 50 iterations over 2,000,000 bytes
// report 100,000,000 bytes processed.
void name_input(benchmark::State& state) {
    state.SetLabel(state.range(0) == 0 ? "crl-100000" : "certificate");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(input(static_cast<int>(state.range(0))).size()));
}

// Each iteration builds a new tree with a 0x30 (SEQUENCE) root, checks the bytes, then reads them;
// a failure of either call marks the row as an error.
void BM_zelto_parse(benchmark::State& state) {
    const auto& in = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TASN1 t(0x30);
        if (t.CheckTree(const_cast<uint8_t*>(in.data()), static_cast<long>(in.size())) != 0 ||
            t.ReadTreeLen(in.data(), static_cast<long>(in.size()), ASN1_END) != 0)
            state.SkipWithError("read failed");
        // Keeps the root in use so the parsed tree cannot be optimised away.
        benchmark::DoNotOptimize(t.Root());
    }
    name_input(state);
}

void BM_openssl_parse(benchmark::State& state) {
    const auto& in = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // d2i moves p past the bytes it parsed, so it must be reset to the start every iteration.
        const unsigned char* p = in.data();
        if (state.range(0) == 0) {
            X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(in.size()));
            if (!crl) state.SkipWithError("d2i failed");
            X509_CRL_free(crl);
        } else {
            X509* x = d2i_X509(nullptr, &p, static_cast<long>(in.size()));
            if (!x) state.SkipWithError("d2i failed");
            X509_free(x);
        }
    }
    name_input(state);
}

// The tree is read once before the loop; each iteration only measures sizing and writing it into a
// buffer of the input's size.
void BM_zelto_reencode(benchmark::State& state) {
    const auto& in = input(static_cast<int>(state.range(0)));
    TASN1 t(0x30);
    t.ReadTreeLen(in.data(), static_cast<long>(in.size()), ASN1_END);
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        long size = 0;
        // SizeTree gives the encoded length that WriteTreeLen is then allowed to fill.
        t.SizeTree(&size, ASN1_END);
        t.WriteTreeLen(out.data(), size, ASN1_END);
        benchmark::DoNotOptimize(out.data());
    }
    // The last output must equal the input byte for byte, otherwise the timing is flagged as
    // wrong.
    if (out != in) state.SkipWithError("output differs");
    name_input(state);
}

// The object is parsed once outside the loop; i2d moves o, so o restarts at the buffer each
// iteration.
void BM_openssl_reencode(benchmark::State& state) {
    const auto& in = input(static_cast<int>(state.range(0)));
    const unsigned char* p = in.data();
    X509_CRL* crl = nullptr;
    X509* x = nullptr;
    if (state.range(0) == 0)
        crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(in.size()));
    else
        x = d2i_X509(nullptr, &p, static_cast<long>(in.size()));
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        unsigned char* o = out.data();
        const int n = crl ? i2d_X509_CRL(crl, &o) : i2d_X509(x, &o);
        benchmark::DoNotOptimize(n);
    }
    // Only one of the two pointers is set; the OpenSSL free functions accept null.
    X509_CRL_free(crl);
    X509_free(x);
    name_input(state);
}

// Unlike the parse row, return codes are not checked here; the tree is freed when it leaves scope
// at the end of each iteration.
void BM_zelto_roundtrip(benchmark::State& state) {
    const auto& in = input(static_cast<int>(state.range(0)));
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        TASN1 t(0x30);
        t.CheckTree(const_cast<uint8_t*>(in.data()), static_cast<long>(in.size()));
        t.ReadTreeLen(in.data(), static_cast<long>(in.size()), ASN1_END);
        long size = 0;
        t.SizeTree(&size, ASN1_END);
        t.WriteTreeLen(out.data(), size, ASN1_END);
        benchmark::DoNotOptimize(out.data());
    }
    name_input(state);
}

void BM_openssl_roundtrip(benchmark::State& state) {
    const auto& in = input(static_cast<int>(state.range(0)));
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        const unsigned char* p = in.data();
        unsigned char* o = out.data();
        if (state.range(0) == 0) {
            X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(in.size()));
            i2d_X509_CRL(crl, &o);
            X509_CRL_free(crl);
        } else {
            X509* x = d2i_X509(nullptr, &p, static_cast<long>(in.size()));
            i2d_X509(x, &o);
            X509_free(x);
        }
        benchmark::DoNotOptimize(out.data());
    }
    name_input(state);
}

// Every revoked entry's serial number: tbsCertList (0), revokedCertificates (5), entry i,
// userCertificate (0).
void BM_zelto_infonode_lookup(benchmark::State& state) {
    // Uses the CRL only, whatever the argument.
    const auto& in = fixtures().crl;
    TASN1 t(0x30);
    t.ReadTreeLen(in.data(), static_cast<long>(in.size()), ASN1_END);
    int count = 0;
    // The path 0, 5 is tbsCertList then revokedCertificates; the call stores its number of entries
    // in count, the loop bound below.
    t.InfoNode(nullptr, &count, nullptr, nullptr, 0, 5, ASN1_END);
    for (auto _ : state) {
        unsigned sum = 0;
        for (int i = 0; i < count; ++i) {
            long len = 0;
            unsigned char* value = nullptr;
            // Appending i and 0 reaches entry i's serial; value points at its content bytes.
            t.InfoNode(nullptr, nullptr, &len, &value, 0, 5, i, 0, ASN1_END);
            // Summing the first byte of each serial gives the loop a result the optimiser must
            // keep.
            sum += value[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

void BM_openssl_revoked_lookup(benchmark::State& state) {
    const auto& in = fixtures().crl;
    const unsigned char* p = in.data();
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(in.size()));
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl);
    const int count = sk_X509_REVOKED_num(revoked);
    for (auto _ : state) {
        long sum = 0;
        // ASN1_INTEGER_get turns each serial into a long, so OpenSSL decodes the whole number
        // where the tree row reads one byte.
        for (int i = 0; i < count; ++i)
            sum += ASN1_INTEGER_get(X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(revoked, i)));
        benchmark::DoNotOptimize(sum);
    }
    X509_CRL_free(crl);
    // Items are iterations times entries, e.g. 10 iterations of 100,000 serials give 1,000,000.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

}  // namespace

// Arguments 0 and 1 run each row on the CRL and on the certificate; the lookup rows take none.
BENCHMARK(BM_zelto_parse)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_openssl_parse)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_zelto_reencode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_openssl_reencode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_zelto_roundtrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_openssl_roundtrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_zelto_infonode_lookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_openssl_revoked_lookup)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
