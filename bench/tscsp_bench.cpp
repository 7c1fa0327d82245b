// The provider wrapper TSCSP against direct calls of the stand-in provider's entry points,
// on the operations the archive runs per piece of data: Encrypt (in-place GOST 28147-89
// with the session key) and HashData (the running 0x8023 digest), 16 KiB at a time. The
// ratio of the two rows of a pair is the wrapper's own cost.
//
// The stand-in is bound by its path in the build tree, found next to this program
// (../tests/provider/libkesra-standin.so); the wrapper then finds it bound.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kcsp_binding.h"
#include "support/env/standin_env.h"
#include "tscsp.h"

namespace {

constexpr int kPiece = 16384;

bool bound() {
    static bool ok = [] {
        std::string path = zelto::test::standinPath();
        if (LoadKesraCSP(path.c_str()) != 0) {
            fprintf(stderr, "cannot bind the stand-in provider at %s\n", path.c_str());
            return false;
        }
        return true;
    }();
    return ok;
}

void TscspEncrypt(benchmark::State& state) {
    TSCSP csp;
    if (!bound() || csp.InitCSP(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0) != 0) {
        state.SkipWithError("stand-in not available");
        return;
    }
    std::vector<unsigned char> buf(kPiece, 0x5A);
    for (auto _ : state) {
        if (csp.Encrypt(buf.data(), kPiece, false) != 0) state.SkipWithError("Encrypt failed");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
}

void DirectEncrypt(benchmark::State& state) {
    KCSP_HANDLE ctx = 0, key = 0;
    if (!bound() || !CPAcquireContext(&ctx, nullptr, KCSP_VERIFY_CONTEXT, nullptr) ||
        !CPGenKey(ctx, KCSP_ALG_SESSION, 1, &key)) {
        state.SkipWithError("stand-in not available");
        return;
    }
    std::vector<unsigned char> buf(kPiece, 0x5A);
    for (auto _ : state) {
        uint32_t n = kPiece;
        if (!CPEncrypt(ctx, key, 0, 0, 0, buf.data(), &n, n)) state.SkipWithError("CPEncrypt failed");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
    CPDestroyKey(ctx, key);
    CPReleaseContext(ctx, 0);
}

void TscspHashData(benchmark::State& state) {
    TSCSP csp;
    if (!bound() || csp.InitCSP(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1) != 0) {
        state.SkipWithError("stand-in not available");
        return;
    }
    std::vector<unsigned char> buf(kPiece, 0x33);
    for (auto _ : state) {
        if (csp.HashData(0, buf.data(), kPiece) != 0) state.SkipWithError("HashData failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
}

void DirectHashData(benchmark::State& state) {
    KCSP_HANDLE ctx = 0, hash = 0;
    if (!bound() || !CPAcquireContext(&ctx, nullptr, KCSP_VERIFY_CONTEXT, nullptr) ||
        !CPCreateHash(ctx, KCSP_ALG_DIGEST, 0, 0, &hash)) {
        state.SkipWithError("stand-in not available");
        return;
    }
    std::vector<unsigned char> buf(kPiece, 0x33);
    for (auto _ : state) {
        if (!CPHashData(ctx, hash, buf.data(), kPiece, 0)) state.SkipWithError("CPHashData failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
    CPDestroyHash(ctx, hash);
    CPReleaseContext(ctx, 0);
}

BENCHMARK(TscspEncrypt);
BENCHMARK(DirectEncrypt);
BENCHMARK(TscspHashData);
BENCHMARK(DirectHashData);

}  // namespace

BENCHMARK_MAIN();
