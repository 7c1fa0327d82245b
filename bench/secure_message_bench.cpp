// A secure message of one big file, made and received through the composite operations,
// against the tools a user would otherwise run on the same file, in the same run:
//   CreateMessage         vs Bzip2Compress (bzip2 -9 -c)  and GpgSignEncrypt
//                            (gpg --compress-algo bzip2 -se: compress, sign, encrypt)
//   VerifyExtractMessage  vs Bzip2Decompress (bzip2 -dc) and GpgDecryptVerify (gpg -d)
// The message goes from alice to bob of a test PKI in stand-in containers, bob's certificate
// found in a private slapd store; gpg uses an ed25519/cv25519 key of a private home. The file
// is document-like text written in pieces, so no step holds it whole: peak_rss_MiB (this
// process) shows the library's memory staying flat as the size grows; cpu_s counts this
// process and the tools it ran (gpg's agent, a daemon, is left out). ZELTO_SECURE_MESSAGE_BENCH_MIB sets the size (16 MiB by default; 256 for the figure
// in the README).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "carch_composite.h"
#include "cert_cache.h"
#include "kcsp_binding.h"
#include "process_usage.h"
#include "support/pki/cert_store_ldif.h"
#include "support/env/scratch_dir.h"
#include "support/peers/slapd_peer.h"
#include "testpki/testpki.h"
#include "crt_verify.h"

namespace {

using Bytes = std::vector<uint8_t>;

size_t benchBytes() {
    const char* mib = getenv("ZELTO_SECURE_MESSAGE_BENCH_MIB");
    return static_cast<size_t>(mib && atoi(mib) > 0 ? atoi(mib) : 16) << 20;
}

int run(const std::string& cmd) { return system(cmd.c_str()); }

// Lines of words and figures, as reports and exports are, written 1 MiB at a time.
bool writeDocument(const std::string& path, size_t size) {
    static const char* const words[] = {"account", "balance", "transfer", "invoice", "payment", "contract",
                                        "period",  "total",   "amount",   "client",  "status",  "approved",
                                        "pending", "branch",  "currency", "KZT",     "date",    "reference"};
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    uint32_t x = 2463534242u;
    std::string piece;
    for (size_t done = 0; done < size;) {
        piece.clear();
        while (piece.size() < (1u << 20)) {
            for (int w = 0; w < 8; ++w) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                piece += words[x % (sizeof words / sizeof *words)];
                piece += w == 3 ? ' ' + std::to_string(x % 100000) + '.' + std::to_string(x % 100) + ' ' : " ";
            }
            piece += '\n';
        }
        const size_t n = std::min(piece.size(), size - done);
        if (fwrite(piece.data(), 1, n, f) != n) {
            fclose(f);
            return false;
        }
        done += n;
    }
    return fclose(f) == 0;
}

// The parties, their store, the gpg home and the source file.
struct Setup {
    zelto::test::ScratchDir dir;
    std::unique_ptr<zelto::test::SlapdPeer> slapd;
    int port = 0;
    std::string source, work, out, received, gpgHome;
    std::string message;  // the last message made by CreateMessage
    bool ready = false, gpgReady = false, cacheOwner = false;

    Setup() {
        if (dir.path().empty()) return;
        source = dir / "report.txt";
        work = dir / "work";
        out = dir / "out";
        received = dir / "received";
        for (const std::string& d : {work, out}) mkdir(d.c_str(), 0700);
        if (!writeDocument(source, benchBytes())) return;
        gpgReady = makeGpgKey();
        const std::string lib = std::string(ZELTO_BINARY_DIR) + "/tests/provider/libkesra-standin.so";
        if (LoadKesraCSP(lib.c_str()) != 0) return;
        // A certificate cache of this run's own: test-PKI serial numbers repeat from run to
        // run, and other processes on the host share the host's cache. A private IPC
        // namespace where the process may (as root), else a cache it owns and removes.
        (void)unshare(CLONE_NEWIPC);
        cacheOwner = InitCertCache() == 0;
        zelto::testpki::TestPki pki(dir.path());
        Bytes ca;
        zelto::testpki::UserCerts alice, bob;
        zelto::testpki::UserSpec u;
        u.org = "Zelto";
        u.container = "alice";
        if (pki.MintCA(zelto::testpki::CaSpec{}, &ca) != 0 || pki.MintUser(u, &alice) != 0) return;
        // The parties' certificates are verified, which takes the CA that issued them.
        if (cert_vrf->SetCA(ca.data(), ca.size()) != 0) return;
        u.container = "bob";
        if (pki.MintUser(u, &bob) != 0) return;
        const std::string store = dir / "store";
        mkdir(store.c_str(), 0700);
        std::vector<zelto::test::StoreEntry> entries;
        for (auto [cn, user] : {std::pair{"alice", &alice}, {"bob", &bob}})
            entries.push_back({std::string("cn=") + cn + ",o=Zelto,c=KZ",
                               {{"cn", zelto::test::text_value(cn)},
                                {"serialNumber", zelto::test::cert_serial(user->sig)},
                                {"userCertificate;binary", user->exch},
                                {"userCertificate;binary", user->sig}}});
        if (!zelto::test::write_cert_store(store, entries, ca)) return;
        slapd = std::make_unique<zelto::test::SlapdPeer>(store);
        if (!slapd->ok()) return;
        port = slapd->ldapPort();
        ready = true;
    }

    ~Setup() {
        slapd.reset();
        if (cacheOwner) DelCertCache();
        if (gpgReady) run("gpgconf --homedir '" + gpgHome + "' --kill gpg-agent 2>/dev/null");
    }

    bool makeGpgKey() {
        gpgHome = dir / "gnupg";
        mkdir(gpgHome.c_str(), 0700);
        return run("gpg --homedir '" + gpgHome +
                   "' --batch --quiet --passphrase '' --quick-gen-key 'bench <bench@example.invalid>' "
                   "future-default default never 2>/dev/null") == 0;
    }
    std::string gpg() const { return "gpg --homedir '" + gpgHome + "' --batch --quiet --yes "; }
};

// Made on first use, removed with its folder at exit.
Setup& setup() {
    static Setup s;
    return s;
}

using zelto::bench::CpuClock;

void finish(benchmark::State& state, const CpuClock& clock) { zelto::bench::finishRow(state, clock, benchBytes()); }

int createMessage(Setup& s) {
    char* recipients[] = {const_cast<char*>("cn=bob,o=Zelto,c=KZ")};
    char ref[33];
    const int rc = CreateCMSFromFile(&s.work[0], &s.source[0], const_cast<char*>("alice"),
                                     const_cast<char*>("C=KZ;O=Zelto;CN=alice"), const_cast<char*>("127.0.0.1"),
                                     s.port, const_cast<char*>(""), 3600, recipients, 1, &s.out[0], ref, 3, nullptr,
                                     1, false);
    if (rc == 0) {
        if (!s.message.empty()) std::remove(s.message.c_str());
        s.message = s.out + "/" + ref + ".cms";
    }
    return rc;
}

void CreateMessage(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ready) return state.SkipWithError("stand-in provider or slapd not available");
    CpuClock clock;
    for (auto _ : state)
        if (createMessage(s) != 0) return state.SkipWithError("CreateCMSFromFile failed");
    finish(state, clock);
}

// Bob checks the signature and extracts the file; the output goes after each round.
void VerifyExtractMessage(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ready || (s.message.empty() && createMessage(s) != 0)) return state.SkipWithError("no message");
    CpuClock clock;
    for (auto _ : state) {
        void* h = nullptr;
        SignData* signers = nullptr;
        int n = 0;
        if (OpenCArchSignInfo(&h, &s.message[0], const_cast<char*>("bob"), const_cast<char*>("C=KZ;O=Zelto;CN=bob"),
                              const_cast<char*>("127.0.0.1"), s.port, const_cast<char*>(""), 3600, 0, &signers,
                              &n) != 0 ||
            n != 1 || !signers[0].verified)
            return state.SkipWithError("signature check failed");
        ArchListItem* items = nullptr;
        int rc = CArchListArchFile(h, &items, &n);
        for (int i = 0; rc == 0 && i < n; ++i) rc = CArchExtrListFile(h, &items[i], &s.received[0], false);
        CloseCArchSignInfo(h);
        if (rc != 0) return state.SkipWithError(("extraction failed: " + std::to_string(rc)).c_str());
        state.PauseTiming();
        run("rm -rf '" + s.received + "'");
        state.ResumeTiming();
    }
    finish(state, clock);
}

void Bzip2Compress(benchmark::State& state) {
    Setup& s = setup();
    const std::string cmd = "bzip2 -9 -c '" + s.source + "' > '" + s.dir.path() + "/tool.bz2'";
    CpuClock clock;
    for (auto _ : state)
        if (run(cmd) != 0) return state.SkipWithError("bzip2 failed");
    finish(state, clock);
}

void Bzip2Decompress(benchmark::State& state) {
    Setup& s = setup();
    const std::string packed = s.dir.path() + "/tool.bz2";
    if (run("bzip2 -9 -c '" + s.source + "' > '" + packed + "'") != 0) return state.SkipWithError("bzip2 failed");
    const std::string cmd = "bzip2 -dc '" + packed + "' > '" + s.dir.path() + "/tool.out'";
    CpuClock clock;
    for (auto _ : state)
        if (run(cmd) != 0) return state.SkipWithError("bzip2 failed");
    finish(state, clock);
}

void GpgSignEncrypt(benchmark::State& state) {
    Setup& s = setup();
    if (!s.gpgReady) return state.SkipWithError("gpg not available");
    const std::string cmd =
        s.gpg() + "--compress-algo bzip2 -se -r bench -o '" + s.dir.path() + "/tool.gpg' '" + s.source + "'";
    CpuClock clock;
    for (auto _ : state)
        if (run(cmd) != 0) return state.SkipWithError("gpg failed");
    finish(state, clock);
}

void GpgDecryptVerify(benchmark::State& state) {
    Setup& s = setup();
    const std::string packed = s.dir.path() + "/tool.gpg";
    if (!s.gpgReady ||
        run(s.gpg() + "--compress-algo bzip2 -se -r bench -o '" + packed + "' '" + s.source + "'") != 0)
        return state.SkipWithError("gpg not available");
    const std::string cmd = s.gpg() + "-d -o '" + s.dir.path() + "/tool.plain' '" + packed + "' 2>/dev/null";
    CpuClock clock;
    for (auto _ : state)
        if (run(cmd) != 0) return state.SkipWithError("gpg failed");
    finish(state, clock);
}

}  // namespace

BENCHMARK(CreateMessage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Bzip2Compress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GpgSignEncrypt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VerifyExtractMessage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Bzip2Decompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GpgDecryptVerify)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
