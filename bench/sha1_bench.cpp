// Zero-chaining SHA-1 of the library against OpenSSL's SHA-1 (anchor) on the same buffers.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "vsha1.h"

// Byte i is (i * 131 + 7) mod 256, for example 7, 138, 13 for i = 0, 1, 2.
static std::vector<unsigned char> buffer(size_t n) {
    std::vector<unsigned char> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 131 + 7);
    return b;
}

static void BM_vsha1(benchmark::State& state) {
    const auto data = buffer(static_cast<size_t>(state.range(0)));
    unsigned char out[20];
    for (auto _ : state) {
        // A fresh context each round, initialized and reset before the whole buffer is hashed into
        // the 20-byte out.
        Sha1Ctx ctx;
        vsha1_init(&ctx);
        vsha1_reset(&ctx);
        vsha1_update(&ctx, data.data(), data.size());
        vsha1_final(&ctx, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

static void BM_openssl_sha1(benchmark::State& state) {
    const auto data = buffer(static_cast<size_t>(state.range(0)));
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const EVP_MD* md = EVP_sha1();
    for (auto _ : state) {
        // The context is allocated once outside the loop and reinitialized each round, so only
        // hashing is timed.
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, out, &len);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Buffer sizes of 16,384 bytes and 16,777,216 bytes, for both rows.
BENCHMARK(BM_vsha1)->Arg(16 << 10)->Arg(16 << 20);
BENCHMARK(BM_openssl_sha1)->Arg(16 << 10)->Arg(16 << 20);
BENCHMARK_MAIN();
