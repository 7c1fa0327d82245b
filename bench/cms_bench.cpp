// Loading and writing a streamed SignedData against the openssl command (anchor). The message
// is made at start-up by openssl cms -sign -stream over 100 MiB of content (indefinite lengths,
// the content in constructed OCTET STRING pieces); ZELTO_CMS_BENCH_MIB changes the size.
//   tcms_file:       a child process reads the file, TCMS::SetCMSFull, GetCMSSize, GetCMSFull,
//                    writes the DER                   vs  openssl cms -cmsout -inform DER
//                                                         -outform DER (openssl_cmsout)
//   tcms_in_memory:  SetCMSFull + GetCMSSize + GetCMSFull on bytes already in memory
// Counters: peak_MB is the resident peak of the process doing the work (wait4), same_output
// is 1 when the DER written equals the one openssl writes.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/pki/pki_fixtures.h"
#include "tcms.h"

extern char** environ;

namespace {

struct Fixture {
    zelto::test::TempDir dir;
    std::string ber;  // the streamed message
    size_t size = 0;
    Fixture() {
        const char* env = std::getenv("ZELTO_CMS_BENCH_MIB");
        const size_t mib = env ? static_cast<size_t>(std::atol(env)) : 100;
        if (!dir.ok() || !zelto::test::make_ca(dir) || !zelto::test::make_cms(dir, mib << 20)) {
            std::fprintf(stderr, "openssl could not make the benchmark message\n");
            std::exit(1);
        }
        ber = dir.file("cms.ber");
        size = zelto::test::read_file(ber).size();
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

// File to file through TCMS; true when every step succeeded.
bool tcms_file_to_file(const std::string& in, const std::string& out) {
    const std::vector<uint8_t> ber = zelto::test::read_file(in);
    TCMS cms;
    if (cms.SetCMSFull(ber.data(), static_cast<long>(ber.size())) != CMS_TYPE_SIGNED) return false;
    const long n = cms.GetCMSSize();
    std::vector<uint8_t> der(static_cast<size_t>(n));
    return cms.GetCMSFull(der.data(), n) == CMS_OK && zelto::test::write_file(out, der);
}

// Waits for a child; its resident peak in kB, or -1 when it failed.
long wait_child(pid_t pid) {
    int status = 0;
    struct rusage ru {};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return ru.ru_maxrss;
}

void same_output_counter(benchmark::State& state, const std::string& mine) {
    const Fixture& f = fixture();
    const std::string theirs = f.dir.file("openssl.der");
    const char* argv[] = {"openssl", "cms",  "-cmsout", "-inform", "DER",           "-outform",
                          "DER",     "-in",  f.ber.c_str(),      "-out", theirs.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "openssl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 || wait_child(pid) < 0)
        return;
    state.counters["same_output"] = zelto::test::read_file(mine) == zelto::test::read_file(theirs) ? 1 : 0;
}

void BM_tcms_file(benchmark::State& state) {
    const Fixture& f = fixture();
    const std::string out = f.dir.file("tcms.der");
    long peak = 0;
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) _exit(tcms_file_to_file(f.ber, out) ? 0 : 1);
        peak = pid > 0 ? wait_child(pid) : -1;
        if (peak < 0) {
            state.SkipWithError("TCMS could not load or write the message");
            break;
        }
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e3;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size));
    same_output_counter(state, out);
}

void BM_openssl_cmsout(benchmark::State& state) {
    const Fixture& f = fixture();
    const std::string out = f.dir.file("openssl.der");
    const char* argv[] = {"openssl", "cms", "-cmsout", "-inform", "DER",        "-outform",
                          "DER",     "-in", f.ber.c_str(), "-out", out.c_str(), nullptr};
    long peak = 0;
    for (auto _ : state) {
        pid_t pid = 0;
        peak = posix_spawnp(&pid, "openssl", nullptr, nullptr, const_cast<char**>(argv), environ) == 0
                   ? wait_child(pid)
                   : -1;
        if (peak < 0) {
            state.SkipWithError("openssl cms -cmsout failed");
            break;
        }
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e3;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size));
}

void BM_tcms_in_memory(benchmark::State& state) {
    const Fixture& f = fixture();
    const std::vector<uint8_t> ber = zelto::test::read_file(f.ber);
    for (auto _ : state) {
        TCMS cms;
        if (cms.SetCMSFull(ber.data(), static_cast<long>(ber.size())) != CMS_TYPE_SIGNED) {
            state.SkipWithError("load failed");
            break;
        }
        const long n = cms.GetCMSSize();
        std::vector<uint8_t> der(static_cast<size_t>(n));
        benchmark::DoNotOptimize(cms.GetCMSFull(der.data(), n));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ber.size()));
}

}  // namespace

BENCHMARK(BM_tcms_file)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_openssl_cmsout)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_tcms_in_memory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
