// Base64 encoding and decoding of the library against OpenSSL's block coder (anchor) on the
// same buffers.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "textutil.h"

static std::vector<unsigned char> buffer(size_t n) {
    std::vector<unsigned char> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 131 + 7);
    return b;
}

static std::vector<unsigned char> encoded(size_t n) {
    const auto data = buffer(n);
    // Room for the encoded text: each 3 input bytes become 4 characters and a short last group is
    // rounded up, plus one spare byte; for n = 48 this is (50 / 3) * 4 + 1 = 65.
    std::vector<unsigned char> text((n + 2) / 3 * 4 + 1);
    long len = 0;
    Bin2Base(data.data(), static_cast<long>(n), text.data(), &len);
    // Trimmed to the length Bin2Base reported, so the decode benchmarks are handed only the
    // encoded characters.
    text.resize(static_cast<size_t>(len));
    return text;
}

static void BM_Bin2Base(benchmark::State& state) {
    const auto data = buffer(static_cast<size_t>(state.range(0)));
    // n / 3 * 4 rounds down, and the +8 covers the padded last group: for 65536 bytes this gives
    // 87380 + 8 = 87388, while the full encoding needs (65538 / 3) * 4 = 87384.
    std::vector<unsigned char> out(data.size() / 3 * 4 + 8);
    long len = 0;
    for (auto _ : state) {
        Bin2Base(data.data(), static_cast<long>(data.size()), out.data(), &len);
        // The output is otherwise never read, so this keeps the compiler from dropping the encode
        // call.
        benchmark::DoNotOptimize(out.data());
    }
    // Counts raw input bytes, so the library and OpenSSL throughput figures are in the same units.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

static void BM_openssl_EncodeBlock(benchmark::State& state) {
    const auto data = buffer(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(data.size() / 3 * 4 + 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), data.data(), static_cast<int>(data.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

static void BM_Base2Bin(benchmark::State& state) {
    const auto text = encoded(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(text.size() * 3 / 4 + 1);
    long len = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Base2Bin(text.data(), static_cast<long>(text.size()), out.data(), &len));
    }
    // Reports the binary size range(0), not the text size, so decode speed reads on the same scale
    // as encode speed.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

static void BM_openssl_DecodeBlock(benchmark::State& state) {
    const auto text = encoded(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(text.size() * 3 / 4 + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), text.data(), static_cast<int>(text.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// 48 is a whole number of 3-byte groups, so there is no padding; 65536 leaves one byte over (65536
// mod 3 = 1), so the encoding ends in padding.
BENCHMARK(BM_Bin2Base)->Arg(48)->Arg(65536);
BENCHMARK(BM_openssl_EncodeBlock)->Arg(48)->Arg(65536);
BENCHMARK(BM_Base2Bin)->Arg(48)->Arg(65536);
BENCHMARK(BM_openssl_DecodeBlock)->Arg(48)->Arg(65536);
BENCHMARK_MAIN();
