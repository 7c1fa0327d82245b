// Binding of the provider library: slot order, refusal of incomplete libraries and of
// paths that do not fit, one open per process also with many threads, and rebinding.
#include "kcsp_binding.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/provider/kcsp_loader.h"
#include "support/env/standin_env.h"

namespace {

// Entry-point names in slot order; index i must name the same function as index i of the tables in
// pointers() and clearPointers(), because the tests compare bound[i] with dlsym(kNames[i]).
// CPHashSessionKey is index 21, which the missing-entry test depends on.
const char* const kNames[25] = {
    "CPAcquireContext", "CPGetProvParam",  "CPReleaseContext", "CPSetProvParam", "CPDeriveKey",
    "CPDestroyKey",     "CPDuplicateKey",  "CPExportKey",      "CPGenKey",       "CPGenRandom",
    "CPGetKeyParam",    "CPGetUserKey",    "CPImportKey",      "CPSetKeyParam",  "CPDecrypt",
    "CPEncrypt",        "CPCreateHash",    "CPDestroyHash",    "CPDuplicateHash", "CPGetHashParam",
    "CPHashData",       "CPHashSessionKey", "CPSetHashParam",  "CPSignHash",     "CPVerifySignature"};

// Takes the current value of each global entry-point pointer. The table holds the pointers'
// addresses, so every call reads them fresh, after whatever binding just ran.
void* const* pointers() {
    static void* const* table[25] = {
        reinterpret_cast<void* const*>(&CPAcquireContext), reinterpret_cast<void* const*>(&CPGetProvParam),
        reinterpret_cast<void* const*>(&CPReleaseContext), reinterpret_cast<void* const*>(&CPSetProvParam),
        reinterpret_cast<void* const*>(&CPDeriveKey),      reinterpret_cast<void* const*>(&CPDestroyKey),
        reinterpret_cast<void* const*>(&CPDuplicateKey),   reinterpret_cast<void* const*>(&CPExportKey),
        reinterpret_cast<void* const*>(&CPGenKey),         reinterpret_cast<void* const*>(&CPGenRandom),
        reinterpret_cast<void* const*>(&CPGetKeyParam),    reinterpret_cast<void* const*>(&CPGetUserKey),
        reinterpret_cast<void* const*>(&CPImportKey),      reinterpret_cast<void* const*>(&CPSetKeyParam),
        reinterpret_cast<void* const*>(&CPDecrypt),        reinterpret_cast<void* const*>(&CPEncrypt),
        reinterpret_cast<void* const*>(&CPCreateHash),     reinterpret_cast<void* const*>(&CPDestroyHash),
        reinterpret_cast<void* const*>(&CPDuplicateHash),  reinterpret_cast<void* const*>(&CPGetHashParam),
        reinterpret_cast<void* const*>(&CPHashData),       reinterpret_cast<void* const*>(&CPHashSessionKey),
        reinterpret_cast<void* const*>(&CPSetHashParam),   reinterpret_cast<void* const*>(&CPSignHash),
        reinterpret_cast<void* const*>(&CPVerifySignature)};
    // Shared static storage that each call overwrites, so callers read the result right after
    // binding and before calling again.
    static void* values[25];
    for (int i = 0; i < 25; ++i) values[i] = *table[i];
    return values;
}

// Nulls every global entry-point pointer so a test can tell which slots a load wrote. This is
// needed because FreeKesraCSP keeps the pointer values.
void clearPointers() {
    void** table[25] = {
        reinterpret_cast<void**>(&CPAcquireContext), reinterpret_cast<void**>(&CPGetProvParam),
        reinterpret_cast<void**>(&CPReleaseContext), reinterpret_cast<void**>(&CPSetProvParam),
        reinterpret_cast<void**>(&CPDeriveKey),      reinterpret_cast<void**>(&CPDestroyKey),
        reinterpret_cast<void**>(&CPDuplicateKey),   reinterpret_cast<void**>(&CPExportKey),
        reinterpret_cast<void**>(&CPGenKey),         reinterpret_cast<void**>(&CPGenRandom),
        reinterpret_cast<void**>(&CPGetKeyParam),    reinterpret_cast<void**>(&CPGetUserKey),
        reinterpret_cast<void**>(&CPImportKey),      reinterpret_cast<void**>(&CPSetKeyParam),
        reinterpret_cast<void**>(&CPDecrypt),        reinterpret_cast<void**>(&CPEncrypt),
        reinterpret_cast<void**>(&CPCreateHash),     reinterpret_cast<void**>(&CPDestroyHash),
        reinterpret_cast<void**>(&CPDuplicateHash),  reinterpret_cast<void**>(&CPGetHashParam),
        reinterpret_cast<void**>(&CPHashData),       reinterpret_cast<void**>(&CPHashSessionKey),
        reinterpret_cast<void**>(&CPSetHashParam),   reinterpret_cast<void**>(&CPSignHash),
        reinterpret_cast<void**>(&CPVerifySignature)};
    for (auto* p : table) *p = nullptr;
}

// Counts what the binding asks of the dynamic loader and forwards to it.
struct CountingLoader {
    // Atomic because the eight-thread test calls open concurrently.
    static std::atomic<int> opens, closes;
    // Guards paths, since concurrent push_back on a vector is not atomic.
    static std::mutex mutex;
    static std::vector<std::string> paths;
    static void* open(const char* path, int flags) {
        ++opens;
        {
            std::lock_guard<std::mutex> lock(mutex);
            paths.push_back(path);
        }
        // Widen the window in which a second thread could open the library too.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return dlopen(path, flags);
    }
    static void* symbol(void* h, const char* name) { return dlsym(h, name); }
    static int close(void* h) {
        ++closes;
        return dlclose(h);
    }
};
std::atomic<int> CountingLoader::opens{0};
std::atomic<int> CountingLoader::closes{0};
std::mutex CountingLoader::mutex;
std::vector<std::string> CountingLoader::paths;
// Initialized in the member order of zelto::kcsp::Loader: open, symbol, close. SetUp installs it
// for every test.
const zelto::kcsp::Loader kCounting = {CountingLoader::open, CountingLoader::symbol, CountingLoader::close};

class Binding : public ::testing::Test {
protected:
    // Frees any earlier binding first so each test starts unbound. It then zeroes the pointers,
    // counters and path log before installing the counting loader, so every count starts from
    // zero.
    void SetUp() override {
        FreeKesraCSP();
        clearPointers();
        CountingLoader::opens = 0;
        CountingLoader::closes = 0;
        CountingLoader::paths.clear();
        zelto::kcsp::SetLoader(&kCounting);
    }
    // Frees while the counting loader is still installed, then passes nullptr to SetLoader.
    void TearDown() override {
        FreeKesraCSP();
        zelto::kcsp::SetLoader(nullptr);
    }
    const std::string standin = zelto::test::standinPath();
};

TEST_F(Binding, StandInExportsAllEntryPointsAndBindsInSlotOrder) {
    // nm -D --defined-only lists the dynamic symbols the library defines. Only lines of type "T"
    // (code) are kept below.
    std::string cmd = "nm -D --defined-only '" + standin + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> symbols;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[256];
        if (sscanf(line, "%63s %7s %255s", addr, type, name) == 3 && std::string(type) == "T") symbols.insert(name);
    }
    // A nonzero status means nm failed, and the symbol set could not be trusted.
    ASSERT_EQ(pclose(p), 0);
    for (const char* n : kNames) EXPECT_TRUE(symbols.count(n)) << n;

    ASSERT_EQ(LoadKesraCSP(standin.c_str()), 0);
    ASSERT_NE(hKcspLib, nullptr);
    void* const* bound = pointers();
    // Each slot must hold the address dlsym finds for its name on the bound handle.
    for (int i = 0; i < 25; ++i) EXPECT_EQ(bound[i], dlsym(hKcspLib, kNames[i])) << kNames[i];
}

// This library lacks the slot-21 entry. The load answers that index plus one (22), closes the
// handle it opened, and stops resolving at the first miss.
TEST_F(Binding, MissingEntryPointAnswersItsSlotAndLeavesTheLibraryUnbound) {
    std::string partial = zelto::test::standinPath("libkesra-standin-nohsk.so");
    EXPECT_EQ(LoadKesraCSP(partial.c_str()), 22);
    EXPECT_EQ(hKcspLib, nullptr);
    EXPECT_EQ(CountingLoader::closes.load(), 1);
    void* const* bound = pointers();
    for (int i = 0; i < 21; ++i) EXPECT_NE(bound[i], nullptr) << kNames[i];  // slots before it resolved
    // Resolution stops at the first missing name, so slots after it keep the null set by SetUp.
    for (int i = 21; i < 25; ++i) EXPECT_EQ(bound[i], nullptr) << kNames[i];  // later ones untouched
    // A later call opens again.
    EXPECT_EQ(LoadKesraCSP(standin.c_str()), 0);
    // Two opens: the failed load left nothing bound, so the second call had to open again.
    EXPECT_EQ(CountingLoader::opens.load(), 2);
    EXPECT_NE(CPHashSessionKey, nullptr);
}

TEST_F(Binding, BadOrOverlongPathAnswersMinusTwoAndTouchesNothing) {
    // A path the dynamic loader cannot open answers -2 and binds nothing.
    EXPECT_EQ(LoadKesraCSP("/nonexistent/libnothing.so"), -2);
    EXPECT_EQ(hKcspLib, nullptr);
    EXPECT_EQ(CPAcquireContext, nullptr);

    // 267 characters still fit the buffer and are tried; 268 are refused without opening.
    std::string fits = "/nonexistent/" + std::string(267 - 13, 'a');
    // Prefixing 268 slashes still names the same file to the kernel. So the only reason this call
    // can fail is the length check, which refuses it before any open.
    std::string tooLong = standin;
    tooLong.insert(0, std::string(268, '/'));  // names the stand-in, but does not fit
    int before = CountingLoader::opens;
    EXPECT_EQ(LoadKesraCSP(fits.c_str()), -2);
    // 13 characters of "/nonexistent/" plus 254 'a's make 267, which reaches the loader: one open.
    EXPECT_EQ(CountingLoader::opens - before, 1);
    // The path reaches the loader unchanged.
    ASSERT_EQ(CountingLoader::paths.back(), fits);
    EXPECT_EQ(LoadKesraCSP(tooLong.c_str()), -2);
    // The overlong path was refused without an open, so the count is still one.
    EXPECT_EQ(CountingLoader::opens - before, 1);
    EXPECT_EQ(hKcspLib, nullptr);
}

TEST_F(Binding, EmptyPathTakesTheBuildsFixedPath) {
    // KCSP_PATH_BUFFER is the buffer size GetKcspPath writes into.
    char fixed[KCSP_PATH_BUFFER];
    EXPECT_EQ(GetKcspPath(fixed), 0);
#if ZELTO_THREAD_SAFE
    EXPECT_STREQ(fixed, "/lib64/libcpkesra_r.so.4.0");
#else
    EXPECT_STREQ(fixed, "/lib64/libcpkesra.so.4.0");
#endif
    // Only agreement of the two codes is checked, not their value, since the outcome depends on
    // whether the fixed path opens on this host.
    int rcEmpty = LoadKesraCSP("");
    int rcNull = LoadKesraCSP(nullptr);
    // Exactly one open per call, both with the fixed path.
    ASSERT_EQ(CountingLoader::paths.size(), 2u);
    EXPECT_EQ(CountingLoader::paths[0], fixed);
    EXPECT_EQ(CountingLoader::paths[1], fixed);
    EXPECT_EQ(rcEmpty, rcNull);
}

TEST_F(Binding, LaterCallsAnswerZeroWithoutOpeningAgain) {
    ASSERT_EQ(LoadKesraCSP(standin.c_str()), 0);
    void* h = hKcspLib;
    EXPECT_EQ(LoadKesraCSP(nullptr), 0);
    // Once bound, a different path is ignored and no second open happens.
    EXPECT_EQ(LoadKesraCSP("/nonexistent/other.so"), 0);
    EXPECT_EQ(CountingLoader::opens.load(), 1);
    EXPECT_EQ(hKcspLib, h);
}

TEST_F(Binding, EightThreadsBindingAtOnceOpenTheLibraryOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // The go flag releases all threads together. Together with the 20 ms sleep in
    // CountingLoader::open, this makes a second open likely to show up if the binding allowed one.
    std::atomic<bool> go{false};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            // Each thread checks both the return code and that a handle is visible right after its
            // own call.
            if (LoadKesraCSP(standin.c_str()) != 0 || !hKcspLib) ++failures;
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(CountingLoader::opens.load(), 1);
}

TEST_F(Binding, FreeReturnsToUnboundAndANewBindingWorks) {
    // Freeing with nothing bound must not call close.
    FreeKesraCSP();  // nothing bound: nothing closed
    EXPECT_EQ(CountingLoader::closes.load(), 0);
    ASSERT_EQ(LoadKesraCSP(standin.c_str()), 0);
    KCSP_CPAcquireContext_fn kept = CPAcquireContext;
    FreeKesraCSP();
    EXPECT_EQ(hKcspLib, nullptr);
    EXPECT_EQ(CountingLoader::closes.load(), 1);
    // Free keeps the pointer values, which is why SetUp clears them explicitly.
    EXPECT_EQ(CPAcquireContext, kept);  // pointers keep their values
    ASSERT_EQ(LoadKesraCSP(standin.c_str()), 0);
    EXPECT_EQ(CountingLoader::opens.load(), 2);
    KCSP_HANDLE ctx = 0;
    // Calls through the rebound pointers must work. A verify context needs no container.
    ASSERT_TRUE(CPAcquireContext(&ctx, nullptr, KCSP_VERIFY_CONTEXT, nullptr));
    EXPECT_TRUE(CPReleaseContext(ctx, 0));
}

TEST_F(Binding, GetKcspFancsResolvesOnAGivenHandle) {
    void* h = dlopen(standin.c_str(), RTLD_LAZY);
    ASSERT_NE(h, nullptr);
    // Fills the entry-point pointers from a handle the caller opened, without taking ownership.
    // That is why the test closes h itself.
    EXPECT_EQ(GetKcspFancs(h), 0);
    EXPECT_EQ(reinterpret_cast<void*>(CPVerifySignature), dlsym(h, "CPVerifySignature"));
    EXPECT_EQ(hKcspLib, nullptr);  // resolving alone does not bind
    dlclose(h);
}

}  // namespace
