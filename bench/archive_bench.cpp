// The archive writer and reader against the bzip2 tool on the same file, for compressible
// text and random bytes:
//   WriteType0         vs Bzip2Tool            (bzip2 -9 -c FILE > OUT)
//   WriteEnveloped     vs Bzip2ToolCipherHash  (the tool, then the stand-in provider's
//                                               cipher and hash over its output, 16 KiB
//                                               at a time, through TSCSP)
//   ExtractFile        vs Bzip2ToolDecompress  (bzip2 -dc FILE.bz2 > OUT)
// Each row reports the peak resident size of the process (peak_rss_MiB), which stays flat
// whatever the file size because everything moves in 16 KiB pieces, and the processor
// seconds per run of this process and the tools it started together (cpu_s): on a busy
// machine the ratio of cpu_s is steadier than the ratio of wall times.
//
// ZELTO_ARCHIVE_BENCH_MIB sets the file size (default 8 MiB; 256 for the full run) and
// ZELTO_ARCHIVE_BENCH_DIR the working folder (default /dev/shm, else /tmp). The stand-in
// provider is found next to this program (../tests/provider/libkesra-standin.so).
#include <benchmark/benchmark.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kcsp_binding.h"
#include "tarchive.h"
#include "tdearchive.h"
#include "tscsp.h"

namespace {

constexpr size_t kPiece = 16384;

size_t benchBytes() {
    const char* v = getenv("ZELTO_ARCHIVE_BENCH_MIB");
    const long mib = v ? atol(v) : 8;
    return static_cast<size_t>(mib > 0 ? mib : 8) << 20;
}

std::string exeDir() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ".";
    std::string dir(exe, static_cast<size_t>(n));
    return dir.erase(dir.rfind('/'));
}

bool bound() {
    static const bool ok = LoadKesraCSP((exeDir() + "/../tests/provider/libkesra-standin.so").c_str()) == 0;
    return ok;
}

// A private working folder with the two source files, written in pieces so that the
// benchmark itself never holds a whole file.
struct Workspace {
    std::string dir;
    std::string text, random;
    Workspace() {
        const char* base = getenv("ZELTO_ARCHIVE_BENCH_DIR");
        struct stat st;
        std::string tmpl = std::string(base ? base : (stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp")) +
                           "/zelto-archive-bench-XXXXXX";
        if (!mkdtemp(&tmpl[0])) return;
        dir = tmpl;
        text = dir + "/text.txt";
        random = dir + "/random.bin";
        const size_t size = benchBytes();
        std::mt19937 gen(7);
        static const char* words[] = {"archive ", "message ", "certificate ", "signature ", "envelope ",
                                      "reference ", "digest ", "payment ", "order ", "2026-12-14 "};
        FILE* t = fopen(text.c_str(), "wb");
        FILE* r = fopen(random.c_str(), "wb");
        std::vector<unsigned char> piece(1 << 20);
        for (size_t done = 0; done < size; done += piece.size()) {
            std::string line;
            while (line.size() < piece.size()) line += words[gen() % 10];
            fwrite(line.data(), 1, piece.size(), t);
            for (auto& c : piece) c = static_cast<unsigned char>(gen());
            fwrite(piece.data(), 1, piece.size(), r);
        }
        fclose(t);
        fclose(r);
    }
    ~Workspace() {
        if (!dir.empty()) {
            const std::string cmd = "rm -rf '" + dir + "'";
            if (system(cmd.c_str()) != 0) {
            }
        }
    }
    const std::string& source(int which) const { return which ? random : text; }
};

Workspace& ws() {
    static Workspace w;
    return w;
}

double peakMiB() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// User and system seconds of this process and of its finished children.
double cpuSeconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        struct rusage u;
        getrusage(who, &u);
        total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                 static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// Started before the timing loop of a row, read by finish.
struct CpuClock {
    double start = cpuSeconds();
};

void finish(benchmark::State& state, const CpuClock& clock) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(benchBytes()));
    state.counters["peak_rss_MiB"] = peakMiB();
    state.counters["cpu_s"] = (cpuSeconds() - clock.start) / static_cast<double>(state.iterations());
}

int run(const std::string& cmd) { return system(cmd.c_str()); }

// Writes the source file (listed from its folder) into an archive of the given type.
int writeArchive(int which, unsigned char type, TSCSP* csp, const std::string& out) {
    const std::string src = ws().source(which);
    const std::string name = src.substr(src.rfind('/') + 1);
    TArchive w(type);
    if (int rc = w.Create(const_cast<char*>(out.c_str()), nullptr, 0)) return rc;
    w.tscsp = csp;
    ArchListItem* items;
    int n;
    if (int rc = w.ListDir(const_cast<char*>(src.c_str()), false, &items, &n)) return rc;
    if (int rc = w.AddFile(const_cast<char*>(name.c_str()))) return rc;
    return w.Close();
}

void WriteType0(benchmark::State& state) {
    const std::string out = ws().dir + "/w0.tbz";
    CpuClock clock;
    for (auto _ : state)
        if (writeArchive(static_cast<int>(state.range(0)), 0, nullptr, out) != 0) state.SkipWithError("write failed");
    finish(state, clock);
}

void Bzip2Tool(benchmark::State& state) {
    const std::string cmd = "bzip2 -9 -c '" + ws().source(static_cast<int>(state.range(0))) + "' > '" + ws().dir +
                            "/tool.bz2'";
    CpuClock clock;
    for (auto _ : state)
        if (run(cmd) != 0) state.SkipWithError("bzip2 failed");
    finish(state, clock);
}

bool initCsp(TSCSP& csp) {
    return bound() && csp.InitCSP(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1) == 0;
}

void WriteEnveloped(benchmark::State& state) {
    TSCSP csp;
    if (!initCsp(csp)) return state.SkipWithError("stand-in provider not available");
    const std::string out = ws().dir + "/w3.tbz";
    CpuClock clock;
    for (auto _ : state) {
        csp.CreateHash(0);
        if (writeArchive(static_cast<int>(state.range(0)), ARCH_TYPE_ENVELOPED | ARCH_TYPE_SIGNED, &csp, out) != 0)
            state.SkipWithError("write failed");
    }
    finish(state, clock);
}

void Bzip2ToolCipherHash(benchmark::State& state) {
    TSCSP csp;
    if (!initCsp(csp)) return state.SkipWithError("stand-in provider not available");
    const std::string tool = ws().dir + "/tool.bz2";
    const std::string cmd = "bzip2 -9 -c '" + ws().source(static_cast<int>(state.range(0))) + "' > '" + tool + "'";
    std::vector<unsigned char> piece(kPiece);
    CpuClock clock;
    for (auto _ : state) {
        if (run(cmd) != 0) state.SkipWithError("bzip2 failed");
        csp.CreateHash(0);
        FILE* f = fopen(tool.c_str(), "rb");
        for (size_t n; f && (n = fread(piece.data(), 1, piece.size(), f)) > 0;) {
            csp.Encrypt(piece.data(), static_cast<int>(n), false);
            csp.HashData(0, piece.data(), static_cast<int>(n));
        }
        if (f) fclose(f);
        csp.Encrypt(piece.data(), 1, true);
    }
    finish(state, clock);
}

void ExtractFile(benchmark::State& state) {
    const std::string arch = ws().dir + "/r0.tbz";
    const std::string out = ws().dir + "/out";
    if (writeArchive(static_cast<int>(state.range(0)), 0, nullptr, arch) != 0)
        return state.SkipWithError("write failed");
    const std::string name = ws().source(static_cast<int>(state.range(0))).substr(ws().dir.size() + 1);
    CpuClock clock;
    for (auto _ : state) {
        state.PauseTiming();
        run("rm -rf '" + out + "'");
        state.ResumeTiming();
        TDeArchive r;
        unsigned char type;
        if (r.Open(const_cast<char*>(arch.c_str()), &type) != 0 ||
            r.ExtractFile(const_cast<char*>(name.c_str()), const_cast<char*>(out.c_str()), false) != 0)
            state.SkipWithError("extract failed");
    }
    finish(state, clock);
}

void Bzip2ToolDecompress(benchmark::State& state) {
    const std::string tool = ws().dir + "/tool.bz2";
    if (run("bzip2 -9 -c '" + ws().source(static_cast<int>(state.range(0))) + "' > '" + tool + "'") != 0)
        return state.SkipWithError("bzip2 failed");
    const std::string cmd = "bzip2 -dc '" + tool + "' > '" + ws().dir + "/tool.out'";
    CpuClock clock;
    for (auto _ : state)
        if (run(cmd) != 0) state.SkipWithError("bzip2 failed");
    finish(state, clock);
}

// Argument 0: compressible text, 1: random bytes.
BENCHMARK(WriteType0)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Bzip2Tool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteEnveloped)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Bzip2ToolCipherHash)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ExtractFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Bzip2ToolDecompress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
