// CRL loading and revoked-serial lookups against OpenSSL (anchor) on one CRL of 1,000,000
// revoked entries made at start-up by openssl ca -gencrl (ZELTO_CRL_BENCH_ENTRIES changes
// the count).
//   load:   TCRL::Set_CRL in modes 1-4          vs  d2i_X509_CRL, and the command
//                                                   openssl crl -inform DER -noout
//   lookup: TCRL::CheckRevokedCert, modes 1,3,4  vs  X509_CRL_get0_by_serial
// Counters: peak_MB is the growth of the resident peak during one load, kept_MB the heap the
// loaded object holds; lookups are half hits, half misses, in random order.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/pki/pki_fixtures.h"
#include "tcrl.h"

extern char** environ;

namespace {

constexpr int kFirstSerial = 0x1000;  // the serials of make_crl

struct Fixture {
    zelto::test::TempDir dir;
    std::vector<uint8_t> crl;
    int entries = 0;
    Fixture() {
        const char* env = std::getenv("ZELTO_CRL_BENCH_ENTRIES");
        entries = env ? std::atoi(env) : 1000000;
        if (!dir.ok() || !zelto::test::make_ca(dir) || !zelto::test::make_crl(dir, entries)) {
            std::fprintf(stderr, "openssl could not make the benchmark CRL\n");
            std::exit(1);
        }
        crl = zelto::test::read_file(dir.file("crl.der"));
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
    return 0;
}

size_t heap_in_use() {
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// Runs load() once outside the timing and reports its resident peak growth and the heap it
// keeps while the result lives (release() frees it).
template <typename Load, typename Release>
void memory_counters(benchmark::State& state, Load load, Release release) {
    malloc_trim(0);
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";  // resets the resident peak
    }
    const long rss = status_kb("VmRSS:");
    const size_t heap = heap_in_use();
    auto held = load();
    const long peak = status_kb("VmHWM:");
    state.counters["kept_MB"] = static_cast<double>(heap_in_use() - heap) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak - rss) / 1e3;
    release(held);
}

void BM_crl_load(benchmark::State& state) {
    const auto& f = fixture();
    const int mode = static_cast<int>(state.range(0));
    memory_counters(
        state,
        [&] {
            auto* crl = new TCRL;
            if (crl->Set_CRL(mode, f.crl.data(), static_cast<long>(f.crl.size()))) state.SkipWithError("load failed");
            return crl;
        },
        [](TCRL* crl) { delete crl; });
    for (auto _ : state) {
        auto crl = std::make_unique<TCRL>();
        benchmark::DoNotOptimize(crl->Set_CRL(mode, f.crl.data(), static_cast<long>(f.crl.size())));
        state.PauseTiming();  // the destructor is not part of loading
        crl.reset();
        state.ResumeTiming();
    }
    state.SetLabel("mode " + std::to_string(mode));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.crl.size()));
}

void BM_openssl_d2i(benchmark::State& state) {
    const auto& f = fixture();
    memory_counters(
        state,
        [&] {
            const unsigned char* p = f.crl.data();
            return d2i_X509_CRL(nullptr, &p, static_cast<long>(f.crl.size()));
        },
        [](X509_CRL* c) { X509_CRL_free(c); });
    for (auto _ : state) {
        const unsigned char* p = f.crl.data();
        X509_CRL* c = d2i_X509_CRL(nullptr, &p, static_cast<long>(f.crl.size()));
        benchmark::DoNotOptimize(c);
        state.PauseTiming();
        X509_CRL_free(c);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.crl.size()));
}

// The openssl command on the CRL file: wall time of the whole process, its own peak.
void BM_openssl_cli(benchmark::State& state) {
    const auto& f = fixture();
    const std::string file = f.dir.file("crl.der");
    const char* argv[] = {"openssl", "crl", "-inform", "DER", "-noout", "-in", file.c_str(), nullptr};
    long maxrss = 0;
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "openssl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("cannot start openssl");
            break;
        }
        int status = 0;
        struct rusage ru {};
        wait4(pid, &status, 0, &ru);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("openssl crl failed");
        maxrss = ru.ru_maxrss;
    }
    state.counters["peak_MB"] = static_cast<double>(maxrss) / 1e3;
}

std::vector<long> probe_serials(int entries) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 2 * entries - 1);  // half beyond the listed range
    std::vector<long> out(1 << 16);
    for (long& s : out) s = kFirstSerial + pick(rng);
    return out;
}

void BM_crl_lookup(benchmark::State& state) {
    const auto& f = fixture();
    const int mode = static_cast<int>(state.range(0));
    TCRL crl;
    if (crl.Set_CRL(mode, f.crl.data(), static_cast<long>(f.crl.size()))) {
        state.SkipWithError("load failed");
        return;
    }
    const std::vector<long> probes = probe_serials(f.entries);
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        hits += static_cast<size_t>(crl.CheckRevokedCert(probes[i], nullptr));
        i = (i + 1) & (probes.size() - 1);
    }
    state.SetLabel("mode " + std::to_string(mode));
    state.counters["hit_rate"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_openssl_lookup(benchmark::State& state) {
    const auto& f = fixture();
    const unsigned char* p = f.crl.data();
    std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(f.crl.size())),
                                                            X509_CRL_free);
    const std::vector<long> probes = probe_serials(f.entries);
    std::vector<ASN1_INTEGER*> ints;
    for (long s : probes) ints.push_back(ASN1_INTEGER_new()), ASN1_INTEGER_set(ints.back(), s);
    X509_REVOKED* rev = nullptr;
    X509_CRL_get0_by_serial(crl.get(), &rev, ints[0]);  // OpenSSL sorts the list on first use
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        hits += static_cast<size_t>(X509_CRL_get0_by_serial(crl.get(), &rev, ints[i]) == 1);
        i = (i + 1) & (ints.size() - 1);
    }
    for (ASN1_INTEGER* a : ints) ASN1_INTEGER_free(a);
    state.counters["hit_rate"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_crl_load)->DenseRange(1, 4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_openssl_d2i)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_openssl_cli)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_crl_lookup)->Arg(1)->Arg(3)->Arg(4);
BENCHMARK(BM_openssl_lookup);

BENCHMARK_MAIN();
