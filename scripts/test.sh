#!/usr/bin/env bash
# The whole test run:
#  1. the three library variants, the examples and the benchmarks build; each variant passes
#     a load-and-compute smoke test;
#  2. the unit tests run on the thread-safe debug variant under ASan and UBSan;
#  3. the concurrency tests run under ThreadSanitizer;
#  4. the fuzz targets run under ASan and UBSan, sharing ZELTO_FUZZ_SECONDS (default 60) of
#     wall time (scripts/run-fuzzers.sh divides it among them).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${ZELTO_FUZZ_SECONDS:-60}

echo "== build: three variants, examples, benchmarks"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTO_BENCH=ON >/dev/null
cmake --build build/release -j"$jobs"
for lib in build/release/src/libzelto-core-debug_r.so build/release/src/libzelto-core-debug.so \
           build/release/src/libzelto-core_r.so; do
  ./build/release/tests/zelto_variant_smoke "$lib"
done
./build/release/examples/zelto_empty_archive build/release/empty.tbz
rm -rf build/release/pack && mkdir -p build/release/pack
./build/release/examples/zelto_pack_folder include build/release/pack >/dev/null
diff -r include build/release/pack/extracted
bash scripts/example-secure-message.sh build/release >/dev/null
bash scripts/example-exchange.sh build/release >/dev/null
bash scripts/example-recipes.sh build/release >/dev/null
bash scripts/recipe-commands.sh build/release >/dev/null
bash scripts/check-install.sh build/release

echo "== unit tests: debug_r under ASan+UBSan"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELTO_SANITIZE=ON -DZELTO_VARIANTS=debug_r >/dev/null
cmake --build build/asan -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The leak checker of this toolchain stumbles over the thread-local blocks of libraries the
# stand-in provider's OpenSSL engine unloads. Leaving TLS unscanned can only report more
# leaks, never hide one.
export LSAN_OPTIONS=use_tls=0
(cd build/asan && ctest --output-on-failure -j"$jobs") | tee build/ctest.log

echo "== concurrency tests under ThreadSanitizer (tests named *Parallel*)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELTO_SANITIZE_THREAD=ON -DZELTO_VARIANTS=debug_r \
  -DZELTO_EXAMPLES=OFF >/dev/null
cmake --build build/tsan -j"$jobs" --target zelto_pki_tests zelto_net_tests zelto_exchange_tests
TSAN_OPTIONS=halt_on_error=1 ./build/tsan/tests/zelto_pki_tests --gtest_filter='*Parallel*'
TSAN_OPTIONS=halt_on_error=1 ./build/tsan/tests/zelto_net_tests --gtest_filter='*Parallel*'
TSAN_OPTIONS=halt_on_error=1 ./build/tsan/tests/zelto_exchange_tests --gtest_filter='*Parallel*'

echo "== fuzz: ${fuzz_seconds}s shared by the targets"
CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTO_FUZZ=ON \
  -DZELTO_TESTS=OFF -DZELTO_EXAMPLES=OFF -DZELTO_VARIANTS=debug_r >/dev/null
cmake --build build/fuzz -j"$jobs"
bash scripts/run-fuzzers.sh build/fuzz/fuzz "$fuzz_seconds" build/release/tests/make_archive_seeds

# Closing summary of the unit tests (the fuzz runs above would otherwise end the output).
summary=$(grep -E '^[0-9]+% tests passed' build/ctest.log)
echo "$summary"
total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
failed=$(sed -E 's/.*, ([0-9]+) tests failed.*/\1/' <<<"$summary")
echo "$((total - failed)) passed, $failed failed"
