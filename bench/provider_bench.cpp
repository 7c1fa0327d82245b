// Stand-in provider through the library's binding against raw OpenSSL EVP with the gost
// engine, on the same algorithms: GOST 28147-89 CFB encryption (session key 0x681F) and
// Streebog-256 (digest 0x8023), both in 16 KiB pieces. The ratio of the two rows of a pair
// is the cost of the entry-point layer (handle lookup, lock, in-place contract).
//
// The stand-in is bound by its path in the build tree, found next to this program
// (../tests/provider/libkesra-standin.so).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <limits.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kcsp_binding.h"
#include "support/env/standin_env.h"

namespace {

constexpr size_t kPiece = 16384;

struct Setup {
    KCSP_HANDLE ctx = 0;
    bool ok = false;
    Setup() {
        std::string path = zelto::test::standinPath();
        if (LoadKesraCSP(path.c_str()) != 0) {
            fprintf(stderr, "cannot bind the stand-in provider at %s\n", path.c_str());
            return;
        }
        ENGINE* e = ENGINE_by_id("gost");
        if (!e || !ENGINE_init(e)) return;
        ENGINE_set_default(e, ENGINE_METHOD_ALL);
        ok = CPAcquireContext(&ctx, nullptr, KCSP_VERIFY_CONTEXT, nullptr);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void StandinEncrypt(benchmark::State& state) {
    Setup& s = setup();
    KCSP_HANDLE key = 0;
    if (!s.ok || !CPGenKey(s.ctx, KCSP_ALG_SESSION, 1, &key)) {
        state.SkipWithError("stand-in not available");
        return;
    }
    std::vector<uint8_t> buf(kPiece, 0x5A);
    for (auto _ : state) {
        uint32_t n = kPiece;
        if (!CPEncrypt(s.ctx, key, 0, 0, 0, buf.data(), &n, n)) state.SkipWithError("CPEncrypt failed");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
    CPDestroyKey(s.ctx, key);
}

void EvpGost89Cfb(benchmark::State& state) {
    if (!setup().ok) {
        state.SkipWithError("gost engine not available");
        return;
    }
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    unsigned char key[32] = {1}, iv[8] = {2};
    EVP_EncryptInit_ex(c, EVP_get_cipherbyname("gost89"), nullptr, key, iv);
    std::vector<uint8_t> buf(kPiece, 0x5A);
    for (auto _ : state) {
        int out = 0;
        EVP_EncryptUpdate(c, buf.data(), &out, buf.data(), kPiece);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
    EVP_CIPHER_CTX_free(c);
}

void StandinHash(benchmark::State& state) {
    Setup& s = setup();
    KCSP_HANDLE h = 0;
    if (!s.ok || !CPCreateHash(s.ctx, KCSP_ALG_DIGEST, 0, 0, &h)) {
        state.SkipWithError("stand-in not available");
        return;
    }
    std::vector<uint8_t> buf(kPiece, 0x33);
    for (auto _ : state) {
        if (!CPHashData(s.ctx, h, buf.data(), kPiece, 0)) state.SkipWithError("CPHashData failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
    CPDestroyHash(s.ctx, h);
}

void EvpStreebog256(benchmark::State& state) {
    if (!setup().ok) {
        state.SkipWithError("gost engine not available");
        return;
    }
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestInit_ex(c, EVP_get_digestbyname("md_gost12_256"), nullptr);
    std::vector<uint8_t> buf(kPiece, 0x33);
    for (auto _ : state) EVP_DigestUpdate(c, buf.data(), kPiece);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
    EVP_MD_CTX_free(c);
}

BENCHMARK(StandinEncrypt);
BENCHMARK(EvpGost89Cfb);
BENCHMARK(StandinHash);
BENCHMARK(EvpStreebog256);

}  // namespace

BENCHMARK_MAIN();
