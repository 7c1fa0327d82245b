// How the shared certificate cache copies its segment: an addition moves the records already
// there down inside the segment, without a private buffer of the segment's size (whose
// allocation could only fail by an exception in a C function); a lookup copies the segment
// out once. The allocations are watched through the sanitizer's allocation hooks, so the
// test runs in the sanitizer builds only.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cert_cache.h"
#include "support/env/ipc_isolation.h"

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));

namespace {

std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};

void on_malloc(const volatile void*, size_t size) {
    if (!g_watching.load()) return;
    size_t seen = g_largest.load();
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
}
void on_free(const volatile void*) {}

// The largest single allocation made while body runs.
template <typename F>
size_t largest_allocation(F body) {
    g_largest = 0;
    g_watching = true;
    body();
    g_watching = false;
    return g_largest.load();
}

int add(unsigned char serial, size_t certLen) {
    std::vector<uint8_t> sn{serial}, cert(certLen, serial);
    return AddCertNode(sn.data(), 1, const_cast<char*>("C=KZ;O=Org;CN=Ivanov"), const_cast<char*>("1.2.398.3.10.1.4"),
                       nullptr, 0, cert.data(), static_cast<int>(cert.size()), 1650000000);
}

TEST(CertCacheCopies, AdditionMovesRecordsInPlaceAndLookupCopiesOnce) {
    if (!__sanitizer_install_malloc_and_free_hooks) GTEST_SKIP() << "allocation hooks exist in sanitizer builds only";
    ZELTO_ISOLATED_IPC([] {
        // The slot taken (another test of the program may have installed its hooks first), 0
        // when none is free.
        ASSERT_NE(__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free), 0);
        ASSERT_EQ(InitCertCache(), 0);
        for (unsigned char i = 1; i <= 40; ++i) ASSERT_EQ(add(i, 4000), 0);  // the segment is full
        const std::vector<uint8_t> before(csh_ptr, csh_ptr + CERT_CACHE_SHM_SIZE);
        int rc = -1;
        EXPECT_LT(largest_allocation([&] { rc = add(41, 4000); }), static_cast<size_t>(CERT_CACHE_SHM_SIZE));
        ASSERT_EQ(rc, 0);
        // The new record first, the old contents behind it, their tail fallen off the end.
        // serial 8 + 8, DN 8 + 24, OID 8 + 24, key 8, certificate 8 + 4000, the two times 8 + 8.
        const size_t len = 16 + 32 + 32 + 8 + 4008 + 16;
        EXPECT_EQ(csh_ptr[8], 41);
        EXPECT_EQ(0, std::memcmp(csh_ptr + len, before.data(), CERT_CACHE_SHM_SIZE - len));

        KEYSLIST* out = new KEYSLIST();
        unsigned char sn = 41;
        const auto lookup = [&] { rc = GetCertNodeBy(CERT_CACHE_BY_SERIAL, 3600, &sn, 1, nullptr, nullptr, out); };
        EXPECT_GE(largest_allocation(lookup), static_cast<size_t>(CERT_CACHE_SHM_SIZE));
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out->certLen, 4000u);
        delete out;
    });
}

}  // namespace
