// The run-time binding of OpenSSL through the loader seam: missing functions, the versioned
// library names and the retry after a failed binding.
#include <dlfcn.h>
#include <syslog.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/tls/tls_loader.h"
#include "support/peers/tls_fixture.h"
#include "tls_layer.h"

namespace {

// Lines the TLS layer sends to the log sink, in order, each with its syslog priority; SetUp clears
// it so each test sees only its own lines.
std::vector<std::pair<int, std::string>> g_log;
// Every name the seam was asked to open, in call order, refused ones included; tests count it to
// see how often and in what order libraries are tried.
std::vector<std::string> g_opened;
// Set by a test to make the seam report this one function as absent from the library.
std::string g_refused_symbol;
std::string g_refused_library;

void capture(int priority, const char* line) { g_log.emplace_back(priority, line); }

// Guards g_opened, because ParallelFirstUseBindsOnce calls seam_open from eight threads at once.
std::mutex g_open_mutex;

// The name is recorded before the refusal check, so a refused name still shows in g_opened; names
// not refused go on to dlopen.
void* seam_open(const char* name, int flags) {
    {
        std::lock_guard<std::mutex> lock(g_open_mutex);
        g_opened.emplace_back(name);
    }
    if (g_refused_library == name) return nullptr;
    return dlopen(name, flags);
}
// A null result for the refused name imitates a library that lacks that function; every other
// lookup goes to dlsym.
void* seam_symbol(void* h, const char* name) { return g_refused_symbol == name ? nullptr : dlsym(h, name); }
int seam_close(void* h) { return dlclose(h); }
const zelto::tls::Loader kSeam = {seam_open, seam_symbol, seam_close};

class TlsBinding : public ::testing::Test {
protected:
    // Unloading first drops any binding left by an earlier test, so ssl_load_lib really opens
    // through the seam installed next.
    void SetUp() override {
        zelto::tls::UnloadForTest();
        zelto::tls::SetLoader(&kSeam);
        zelto::tls::SetLogSink(capture);
        g_log.clear();
        g_opened.clear();
        g_refused_symbol.clear();
        g_refused_library.clear();
    }
    // Unloads while the seam is still installed, then puts back the default loader and sink by
    // passing nullptr.
    void TearDown() override {
        zelto::tls::UnloadForTest();
        zelto::tls::SetLoader(nullptr);
        zelto::tls::SetLogSink(nullptr);
    }
};

// One missing function fails the whole binding with 2 and one error line; after that every context
// creator returns 53 and leaves ctx null. The failure is not remembered: once the symbol is
// available again, the next call binds.
TEST_F(TlsBinding, MissingPeekFailsEveryContextAndRetriesLater) {
    g_refused_symbol = "SSL_peek";
    EXPECT_EQ(ssl_load_lib(), 2);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].first, LOG_ERR);
    // rfind(prefix, 0) == 0 holds only when the line starts with the prefix; the code after "error
    // is" is the one tied to SSL_peek.
    EXPECT_EQ(g_log[0].second.rfind("Unable to load libssl.so lib. error is 91 - ", 0), 0u) << g_log[0].second;
    EXPECT_EQ(InstanceSSL, nullptr);
    EXPECT_EQ(p_SSL_new, nullptr);  // nothing bound stays behind the closed library

    const std::string pki = zelto::test::tls_pki_dir() + "/";
    std::string key = pki + "server.key", cert = pki + "server.pem", ca = pki + "ca.pem", dir = pki + "cadir";
    void* ctx = nullptr;
    EXPECT_EQ(Tsock_SSL_CTX_create(&ctx, false, nullptr, nullptr, nullptr, nullptr, 0, 0), 53);
    EXPECT_EQ(Tsock_SSL_CTX_create_ex(&ctx, true, 0, &key[0], &cert[0], &ca[0], &dir[0], 0, 0), 53);
    EXPECT_EQ(Tsock_SSL_CTX_create_ex1(&ctx, false, 3, &key[0], &cert[0], &ca[0], &dir[0], 1, 4), 53);
    unsigned char der[4] = {0x30, 0x02, 0x05, 0x00};
    EXPECT_EQ(Tsock_SSL_CTX_create_mem(&ctx, true, 6, der, 4, der, 4), 53);
    EXPECT_EQ(Tsock_SSL_CTX_create_mem_ex(&ctx, false, 5, 6, der, 4, der, 4), 53);
    EXPECT_EQ(ctx, nullptr);

    // With the refusal lifted, the same process binds on the next call, so a failed attempt leaves
    // nothing that blocks a retry.
    g_refused_symbol.clear();
    EXPECT_EQ(ssl_load_lib(), 0);
    EXPECT_NE(InstanceSSL, nullptr);
    EXPECT_NE(p_SSL_peek, nullptr);
}

// Each listed function is required: refusing it alone fails the binding with 2, and the log line
// carries that function's own code, e.g. 20 for SSL_CTX_new. Each failed attempt leaves no
// binding, so every case loads afresh.
TEST_F(TlsBinding, RequiredFunctionsReportTheirCodes) {
    const std::pair<const char*, int> cases[] = {
        {"TLSv1_server_method", 16}, {"TLSv1_1_client_method", 171}, {"SSL_CTX_new", 20},
        {"SSL_write", 41},           {"X509_get_serialNumber", 55},  {"X509_LOOKUP_file", 66},
    };
    for (const auto& c : cases) {
        g_log.clear();
        g_refused_symbol = c.first;
        EXPECT_EQ(ssl_load_lib(), 2) << c.first;
        ASSERT_EQ(g_log.size(), 1u);
        EXPECT_NE(g_log[0].second.find("error is " + std::to_string(c.second) + " -"), std::string::npos)
            << g_log[0].second;
    }
}

// A missing version-flexible server method is not fatal: the TLSv1_2 server method is bound in its
// place, while the client method stays TLS_client_method; a client context can still be made.
TEST_F(TlsBinding, VersionFlexibleMethodFallsBackToTls12) {
    g_refused_symbol = "TLS_server_method";
    ASSERT_EQ(ssl_load_lib(), 0);
    void* h = dlopen("libssl.so.3", RTLD_LAZY);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(p_TLS_server_method), dlsym(h, "TLSv1_2_server_method"));
    EXPECT_EQ(reinterpret_cast<void*>(p_TLS_client_method), dlsym(h, "TLS_client_method"));
    dlclose(h);
    void* ctx = nullptr;
    ASSERT_EQ(Tsock_SSL_CTX_create(&ctx, false, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
    Tsock_SSL_CTX_free(ctx);
}

// With the plain name refused, libssl.so.3 is tried second and succeeds, and no log line is
// written for the refused first try.
TEST_F(TlsBinding, VersionedNameOpensWhenThePlainNameIsMissing) {
    g_refused_library = "libssl.so";
    ASSERT_EQ(ssl_load_lib(), 0);
    ASSERT_GE(g_opened.size(), 2u);
    EXPECT_EQ(g_opened[0], "libssl.so");
    EXPECT_EQ(g_opened[1], "libssl.so.3");
    EXPECT_TRUE(g_log.empty());
    // Bound once: later calls open nothing.
    EXPECT_EQ(ssl_load_lib(), 0);
    EXPECT_EQ(g_opened.size(), 2u);
}

// When no name opens, the three names are tried in this order, the call returns 1, and the single
// error line names the first name, not the last one tried.
TEST_F(TlsBinding, NoLibraryIsLoggedWithTheLoaderText) {
    // A lambda without captures converts to the plain function pointer the Loader holds; g_opened
    // is global, so nothing needs capturing, and this test runs on one thread.
    const zelto::tls::Loader none = {[](const char* n, int) -> void* {
                                         g_opened.emplace_back(n);
                                         return nullptr;
                                     },
                                     seam_symbol, seam_close};
    zelto::tls::SetLoader(&none);
    EXPECT_EQ(ssl_load_lib(), 1);
    EXPECT_EQ(g_opened, (std::vector<std::string>{"libssl.so", "libssl.so.3", "libssl.so.1.1"}));
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].first, LOG_ERR);
    EXPECT_EQ(g_log[0].second.rfind("load_lib(libssl.so): ", 0), 0u) << g_log[0].second;
}

TEST_F(TlsBinding, ParallelFirstUseBindsOnce) {
    // Threads that bind at the same moment open the library once, and each one that is
    // told the binding is done sees every pointer set.
    std::atomic<bool> go{false};
    // Counts the threads that got 0 and also saw the pointers set after the return.
    std::atomic<int> complete{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // Spins until go is set, so the eight calls start as close together as possible.
            while (!go.load()) {
            }
            if (ssl_load_lib() == 0 && InstanceSSL && p_SSL_peek && p_X509_LOOKUP_file) complete.fetch_add(1);
        });
    go.store(true);
    for (auto& t : threads) t.join();
    EXPECT_EQ(complete.load(), 8);
    // A single open shows the binding ran once for all eight threads.
    EXPECT_EQ(g_opened.size(), 1u);
}

}  // namespace
