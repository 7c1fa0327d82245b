// DN comparison and parsing against plain anchors on the same texts: compare_dn against
// strcmp of the two texts, and dn_info against copying the text and cutting it at its
// separators with strtok (the least work any DN parser does).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "dn_info.h"
#include "dn_norm.h"

static const char kA[] = "CN=Ivan Petrov; OU=Department of Certificates; O=Organisation; C=KZ";
static const char kB[] = "C=KZ;O=Organisation;OU=Department of Certificates;CN=IvanPetrov";
static const char kLeafFirst[] =
    "CN=Ivan Petrov+SERIALNUMBER=IIN123456789012,OU=Department\\, Certificates,O=Organisation,"
    "L=Almaty,ST=Almaty,C=KZ";

static void BM_compare_dn(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(compare_dn(kA, kB));
}

static void BM_strcmp_anchor(benchmark::State& state) {
    std::string a(kA), b(kB);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(std::strcmp(a.c_str(), b.c_str()));
    }
}

static void BM_dn_info(benchmark::State& state) {
    for (auto _ : state) {
        _DN_INFO info;
        benchmark::DoNotOptimize(dn_info(kLeafFirst, &info));
        dn_info_free(&info);
    }
}

static void BM_strtok_anchor(benchmark::State& state) {
    std::vector<char> copy(sizeof kLeafFirst);
    for (auto _ : state) {
        std::memcpy(copy.data(), kLeafFirst, sizeof kLeafFirst);
        int n = 0;
        char* save = nullptr;
        for (char* p = strtok_r(copy.data(), ",;", &save); p; p = strtok_r(nullptr, ",;", &save)) ++n;
        benchmark::DoNotOptimize(n);
    }
}

BENCHMARK(BM_compare_dn);
BENCHMARK(BM_strcmp_anchor);
BENCHMARK(BM_dn_info);
BENCHMARK(BM_strtok_anchor);
BENCHMARK_MAIN();
