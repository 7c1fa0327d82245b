// Reading the system's signed message and enveloped packet against the openssl command
// (anchors), on the same files in the same run. Both are written at start-up by TCMSSIMPLE
// with an openssl-made certificate standing for the parties (the readers check no signature
// and unwrap no key):
//   load_signed_file:  a child process reads a 50 MiB attached signed message and runs
//                      LoadCMSSigned               vs  openssl cms -inform DER -cmsout
//                                                      -outform DER (openssl_cmsout)
//   load_packet_file:  a child reads a packet of 100 recipients and runs LoadCMSPacket
//                                                  vs  openssl asn1parse -inform DER -noout
//                      (openssl's CMS reader refuses the packet's recipient form)
//   load_packet_in_memory: LoadCMSPacket on bytes already in memory
// ZELTO_CMS_PROFILE_BENCH_MIB changes the signed content's size.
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
#include "tcms_simple.h"

// Handed to posix_spawnp, so each openssl child inherits the benchmark's environment and PATH.
extern char** environ;

namespace {

// Number of recipient keys put in the packet; the packet loaders fail unless they read back
// exactly this many.
constexpr int kRecipients = 100;

// Sizes the message, then copies it out; on a size below 1 or a GetData failure it returns an
// empty vector, which callers treat as failure. The n > 0 guard keeps a negative size from turning
// into a huge size_t.
std::vector<uint8_t> der_of(TCMSSIMPLE& m) {
    const long n = m.GetSize();
    std::vector<uint8_t> out(static_cast<size_t>(n > 0 ? n : 0));
    if (n < 1 || m.GetData(out.data()) != 0) out.clear();
    return out;
}

struct Fixture {
    zelto::test::TempDir dir;
    std::string signedFile, packetFile;
    size_t signedSize = 0, packetSize = 0;

    // Builds both messages once in a temporary directory; exiting on failure is needed because no
    // benchmark could run without them.
    Fixture() {
        const char* env = std::getenv("ZELTO_CMS_PROFILE_BENCH_MIB");
        // Megabytes from the environment, 50 by default; mib << 20 turns them into bytes, e.g. 50
        // becomes 52428800.
        const size_t mib = env ? static_cast<size_t>(std::atol(env)) : 50;
        if (!dir.ok() || !zelto::test::make_ca(dir) || !make_signed(mib << 20) || !make_packet()) {
            std::fprintf(stderr, "the benchmark messages could not be made\n");
            std::exit(1);
        }
    }

    bool make_signed(size_t size) {
        std::vector<uint8_t> cert = zelto::test::read_file(dir.file("ca.der"));
        std::vector<uint8_t> content(size);
        // Deterministic filler content, so the file is the same from run to run without a random
        // source.
        for (size_t i = 0; i < size; ++i) content[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
        std::vector<uint8_t> digest(32, 0x11), sig(64, 0x22);
        TCMSSIMPLE m;
        unsigned char* attrs = nullptr;
        long attrsLen = 0;
        // Steps must run in this order: the content is set, GetAttribute builds the signed
        // attributes from the certificate and digest into attrs, then AddSignature attaches those
        // attributes with the signature bytes. The || chain stops at the first failure.
        if (m.CreateCMSSigned(content.data(), static_cast<long>(size)) != 0 ||
            m.GetAttribute(cert.data(), static_cast<long>(cert.size()), digest.data(), 32, &attrs, &attrsLen) != 0 ||
            m.AddSignature(cert.data(), static_cast<long>(cert.size()), attrs, attrsLen, sig.data(), 64) != 0)
            return false;
        const std::vector<uint8_t> der = der_of(m);
        signedFile = dir.file("signed.der");
        // The DER size, not the content size, is what the signed benchmarks count as bytes
        // processed.
        signedSize = der.size();
        return !der.empty() && zelto::test::write_file(signedFile, der);
    }

    bool make_packet() {
        std::vector<uint8_t> cert = zelto::test::read_file(dir.file("ca.der"));
        // 110 bytes per recipient key; byte j of key i is (i + j) mod 256.
        std::vector<std::vector<uint8_t>> keys(kRecipients, std::vector<uint8_t>(110));
        // Every certificate slot points at the same certificate with the same length; k and kl get
        // one entry per recipient in the loop below.
        std::vector<unsigned char*> certs(kRecipients + 1, cert.data()), k;
        std::vector<long> certLens(kRecipients + 1, static_cast<long>(cert.size())), kl;
        for (int i = 0; i < kRecipients; ++i) {
            for (size_t j = 0; j < keys[i].size(); ++j) keys[i][j] = static_cast<uint8_t>(i + j);
            k.push_back(keys[i].data());
            kl.push_back(static_cast<long>(keys[i].size()));
        }
        TCMSSIMPLE m;
        m.UseIncCert(true);
        if (m.CreateCMSPacket(certs.data(), certLens.data(), k.data(), kl.data(), kRecipients + 1) != 0) return false;
        const std::vector<uint8_t> der = der_of(m);
        packetFile = dir.file("packet.der");
        packetSize = der.size();
        return !der.empty() && zelto::test::write_file(packetFile, der);
    }
};

// Function-local static, so the messages are made on the first benchmark's call only, and the
// later benchmarks share them.
const Fixture& fixture() {
    static const Fixture f;
    return f;
}

// Waits for a child; its resident peak in kB, or -1 when it failed.
long wait_child(pid_t pid) {
    int status = 0;
    struct rusage ru {};
    // Failure means wait4 returned no match, or the child did not exit normally, or it exited
    // nonzero; only then is -1 returned, otherwise the child's peak resident size.
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return ru.ru_maxrss;
}

// Runs load(file) in a child per iteration, as the anchor runs a process per iteration.
template <typename Load>
void run_child(benchmark::State& state, const std::string& file, size_t size, Load load) {
    long peak = 0;
    for (auto _ : state) {
        // A fresh process per iteration times the file read and load together and gives each run
        // its own resident peak. The child leaves with _exit, so it skips static destructors such
        // as the fixture's, which the parent still owns.
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<uint8_t> der = zelto::test::read_file(file);
            _exit(load(der) ? 0 : 1);
        }
        // A failed fork (pid -1) counts the same as a failed load.
        peak = pid > 0 ? wait_child(pid) : -1;
        if (peak < 0) {
            state.SkipWithError("the library could not load the message");
            break;
        }
    }
    // The peak is the last iteration's only, converted from kB, e.g. 51200 kB gives 51.2.
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e3;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void run_openssl(benchmark::State& state, const std::vector<const char*>& argv, size_t size) {
    long peak = 0;
    for (auto _ : state) {
        pid_t pid = 0;
        // posix_spawnp looks openssl up on PATH; argv must end with nullptr, which each caller's
        // list does.
        peak = posix_spawnp(&pid, "openssl", nullptr, nullptr, const_cast<char**>(argv.data()), environ) == 0
                   ? wait_child(pid)
                   : -1;
        if (peak < 0) {
            state.SkipWithError("openssl failed");
            break;
        }
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e3;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_load_signed_file(benchmark::State& state) {
    const Fixture& f = fixture();
    run_child(state, f.signedFile, f.signedSize, [](std::vector<uint8_t>& der) {
        TCMSSIMPLE m;
        CMS_SIGN_INFO* info = nullptr;
        // Exactly one signer, the one make_signed added, must be read back.
        return m.LoadCMSSigned(der.data(), static_cast<long>(der.size()), &info) == 0 && info->count == 1;
    });
}

void BM_openssl_cmsout(benchmark::State& state) {
    const Fixture& f = fixture();
    const std::string out = f.dir.file("openssl.der");
    run_openssl(state,
                {"openssl", "cms", "-cmsout", "-inform", "DER", "-outform", "DER", "-in", f.signedFile.c_str(), "-out",
                 out.c_str(), nullptr},
                f.signedSize);
}

void BM_load_packet_file(benchmark::State& state) {
    const Fixture& f = fixture();
    run_child(state, f.packetFile, f.packetSize, [](std::vector<uint8_t>& der) {
        TCMSSIMPLE m;
        CMS_ENVP* env = nullptr;
        return m.LoadCMSPacket(der.data(), static_cast<long>(der.size()), &env) == 0 && env->count == kRecipients;
    });
}

void BM_openssl_asn1parse(benchmark::State& state) {
    const Fixture& f = fixture();
    run_openssl(state, {"openssl", "asn1parse", "-inform", "DER", "-noout", "-in", f.packetFile.c_str(), nullptr},
                f.packetSize);
}

void BM_load_packet_in_memory(benchmark::State& state) {
    const Fixture& f = fixture();
    // Read once outside the loop, so only LoadCMSPacket is timed.
    std::vector<uint8_t> der = zelto::test::read_file(f.packetFile);
    for (auto _ : state) {
        TCMSSIMPLE m;
        CMS_ENVP* env = nullptr;
        if (m.LoadCMSPacket(der.data(), static_cast<long>(der.size()), &env) != 0) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(env->count);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(der.size()));
}

}  // namespace

// Fixed iteration counts keep the 50 MiB runs short. Real time is used because the work happens in
// child processes, whose CPU time the parent's CPU clock would not count.
BENCHMARK(BM_load_signed_file)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_openssl_cmsout)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_load_packet_file)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_openssl_asn1parse)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
// No child processes here, so the default iteration count and CPU time apply, in microseconds.
BENCHMARK(BM_load_packet_in_memory)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
