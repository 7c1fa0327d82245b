// The backup's name matcher GlobTest against fnmatch(3) without FNM_PATHNAME (where '*' also
// runs across '/', as in GlobTest) on the same pattern and name: a planted name of 200 or
// 400 underscores ending ".lo" against patterns of five and six stars, which never match it,
// and an ordinary "*.txt" against a short path, which does.
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <string>

#include "carch_composite.h"

namespace {

const char* const kPatterns[] = {"*_*_*_*_*.log", "*_*_*_*_*_*.log", "*.txt"};

// Arguments: the pattern's index and the name's count of underscores (0: "sub/dir/file.txt").
std::string name_of(int64_t underscores) {
    return underscores ? std::string(static_cast<size_t>(underscores), '_') + ".lo" : "sub/dir/file.txt";
}

void BM_GlobTest(benchmark::State& state) {
    std::string pattern = kPatterns[state.range(0)];
    std::string name = name_of(state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(GlobTest(&pattern[0], &name[0]));
    state.SetLabel(pattern);
}

void BM_fnmatch_anchor(benchmark::State& state) {
    const std::string pattern = kPatterns[state.range(0)];
    const std::string name = name_of(state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(fnmatch(pattern.c_str(), name.c_str(), 0));
    state.SetLabel(pattern);
}

void cases(benchmark::internal::Benchmark* b) {
    for (int p : {0, 1})
        for (int n : {200, 400}) b->Args({p, n});
    b->Args({2, 0});
}

}  // namespace

BENCHMARK(BM_GlobTest)->Apply(cases);
BENCHMARK(BM_fnmatch_anchor)->Apply(cases);
BENCHMARK_MAIN();
