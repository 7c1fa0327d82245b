// TLS contexts from files and from DER blocks: codes for every missing or unusable part and
// the method each protocol number selects.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/env/in_child.h"
#include "support/env/scratch_dir.h"
#include "support/peers/tls_fixture.h"
#include "tls_layer.h"

namespace {

using zelto::test::tls_pki;

// Passed with RSA keys; a mismatch between this number and the key data is what gives code 54
// below.
constexpr int kRsa = 6;  // OpenSSL's key type numbers
// Passed with the EC key, whose mismatch with the RSA certificate still gives 54.
constexpr int kEc = 408;

// All bytes of the file; a file that cannot be opened gives an empty vector.
std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The version a connection object made from ctx starts with: the method of the context
// (0x304 for the version-flexible one).
int method_version(void* ctx) {
    void* ssl = p_SSL_new(ctx);
    // No handshake has run, so the version reported is the one the context's method starts with.
    const int v = p_SSL_version(ssl);
    p_SSL_free(ssl);
    return v;
}

// One call and its expected code; an empty name means that part is not given, and a context must
// exist only when rc is 0.
struct FileCase {
    const char* what;
    bool server;
    const char* key;
    const char* cert;
    const char* ca;
    const char* dir;
    int rc;
};

TEST(TlsContext, FileContextCodes) {
    const FileCase cases[] = {
        {"server complete", true, "server.key", "server.pem", "ca.pem", "cadir", 0},
        {"server without caDir", true, "server.key", "server.pem", "ca.pem", "", 43},
        {"server without caFile", true, "server.key", "server.pem", "missing.pem", "cadir", 43},
        {"server without certificate", true, "server.key", "missing.pem", "ca.pem", "cadir", 44},
        {"server without key", true, "missing.key", "server.pem", "ca.pem", "cadir", 45},
        {"server with a foreign key", true, "client.key", "server.pem", "ca.pem", "cadir", 45},
        {"server with a key of another type", true, "ec.key", "server.pem", "ca.pem", "cadir", 54},
        {"server with an unusable CA file", true, "server.key", "server.pem", "ext.cnf", "cadir", 43},
        {"server with a DER certificate and CA", true, "server.key.der", "server.der", "ca.der", "cadir", 0},
        {"client bare", false, "", "", "", "", 0},
        {"client with only a certificate", false, "", "client.pem", "", "", 0},
        {"client with only a key", false, "client.key", "", "", "", 0},
        {"client with caDir only", false, "", "", "", "cadir", 0},
        {"client with a foreign key", false, "server.key", "client.pem", "", "", 45},
        {"client with a key of another type", false, "ec.key", "client.pem", "", "", 54},
        {"client with a key as certificate", false, "client.key", "client.key", "ca.pem", "", 44},
        {"client with an unusable CA file", false, "", "", "ext.cnf", "", 43},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty name stays an empty string instead of becoming a fixture path, so the creator
        // gets an empty path for that part.
        auto path = [](const char* name) { return *name ? tls_pki(name) : std::string(); };
        std::string key = path(c.key), cert = path(c.cert), ca = path(c.ca);
        std::string dir = *c.dir ? tls_pki(c.dir) : std::string();
        void* ctx = nullptr;
        EXPECT_EQ(Tsock_SSL_CTX_create(&ctx, c.server, &key[0], &cert[0], &ca[0], &dir[0], 1, 4), c.rc);
        // A context is made exactly when the code is 0, and a failing call must leave ctx null.
        EXPECT_EQ(ctx != nullptr, c.rc == 0);
        // Also reached with a null ctx after a failure; VerifyLocations shows that freeing null is
        // accepted.
        Tsock_SSL_CTX_free(ctx);
    }
}

// A key, certificate or CA file the caller names may be a FIFO nobody writes: it is refused
// at once with the code of an unusable file of its kind, never waited for; the other files
// of the same call are the fixture's. Each call runs in a child with a deadline.
TEST(TlsContext, AFifoInPlaceOfAFileIsRefusedAtOnce) {
    zelto::test::ScratchDir d;
    const std::string fifo = d / "fifo";
    // No writer ever opens this FIFO, so a blocking open or read on it would never return.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const FileCase cases[] = {
        {"server with a FIFO as CA file", true, "server.key", "server.pem", "fifo", "cadir", 43},
        {"server with a FIFO as certificate", true, "server.key", "fifo", "ca.pem", "cadir", 44},
        {"server with a FIFO as key", true, "fifo", "server.pem", "ca.pem", "cadir", 45},
        {"client with a FIFO as CA file", false, "", "", "fifo", "", 43},
        {"client with a FIFO as certificate", false, "client.key", "fifo", "", "", 44},
        {"client with a FIFO as key", false, "fifo", "client.pem", "", "", 45},
        {"client with its files", false, "client.key", "client.pem", "ca.pem", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto path = [&](const char* name) {
            // The name "fifo" stands for the FIFO made above; any other name is handled as in
            // FileContextCodes.
            return std::string(name) == "fifo" ? fifo : *name ? tls_pki(name) : std::string();
        };
        std::string key = path(c.key), cert = path(c.cert), ca = path(c.ca);
        std::string dir = *c.dir ? tls_pki(c.dir) : std::string();
        // The string carries both the code and whether a context was made back from the child,
        // compared with the row's code plus " made" only when rc is 0.
        const std::string got = zelto::test::in_child(
            [&] {
                void* ctx = nullptr;
                const int rc = Tsock_SSL_CTX_create(&ctx, c.server, &key[0], &cert[0], &ca[0], &dir[0], 1, 4);
                const bool made = ctx != nullptr;
                Tsock_SSL_CTX_free(ctx);
                return std::to_string(rc) + (made ? " made" : "");
            },
            20000);
        EXPECT_EQ(got, std::to_string(c.rc) + (c.rc == 0 ? " made" : ""));
    }
    // Its type is told without reading it.
    EXPECT_EQ(zelto::test::in_child([&] { return std::to_string(ssl_filetype(const_cast<char*>(fifo.c_str()))); },
                                    20000),
              "1");
}

// Protocol 0 means different things on the two paths: from files it gives the version-flexible
// method (0x304), from memory it gives 0x301; protocols 3, 4 and 5 give 0x301, 0x302 and 0x304 on
// both paths.
TEST(TlsContext, ProtocolSelectsTheMethod) {
    struct Case {
        bool memory;
        bool server;
        int protocol;
        int version;
    } cases[] = {
        {false, false, 0, 0x304}, {false, false, 3, 0x301}, {false, false, 4, 0x302}, {false, false, 5, 0x304},
        {false, true, 3, 0x301},  {false, true, 0, 0x304},  {true, false, 0, 0x301},  {true, false, 3, 0x301},
        {true, false, 4, 0x302},  {true, false, 5, 0x304},  {true, true, 0, 0x301},   {true, true, 3, 0x301},
        {true, true, 4, 0x302},   {true, true, 5, 0x304},
    };
    std::string key = tls_pki("server.key"), cert = tls_pki("server.pem"), ca = tls_pki("ca.pem"),
                dir = tls_pki("cadir");
    auto cert_der = read_file(tls_pki("server.der")), key_der = read_file(tls_pki("server.key.der"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.memory) + " " + std::to_string(c.server) + " " + std::to_string(c.protocol));
        void* ctx = nullptr;
        const int rc =
            c.memory ? Tsock_SSL_CTX_create_mem_ex(&ctx, c.server, c.protocol, kRsa, key_der.data(),
                                                   static_cast<int>(key_der.size()), cert_der.data(),
                                                   static_cast<int>(cert_der.size()))
                     : Tsock_SSL_CTX_create_ex(&ctx, c.server, c.protocol, &key[0], &cert[0], &ca[0], &dir[0], 0, 0);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(method_version(ctx), c.version);
        Tsock_SSL_CTX_free(ctx);
    }
    void* ctx = nullptr;
    // The creator without a protocol argument gives 0x301 for a client, the same as create_mem_ex
    // with protocol 0.
    ASSERT_EQ(Tsock_SSL_CTX_create_mem(&ctx, false, kRsa, key_der.data(), static_cast<int>(key_der.size()),
                                       cert_der.data(), static_cast<int>(cert_der.size())),
              0);
    EXPECT_EQ(method_version(ctx), 0x301);
    Tsock_SSL_CTX_free(ctx);
}

// Every row is tried as client and as server with protocol 5, and both must give the same code;
// the junk block stands for data that is neither a usable certificate nor a usable key.
TEST(TlsContext, MemoryContextCodes) {
    auto cert = read_file(tls_pki("server.der")), key = read_file(tls_pki("server.key.der"));
    auto other_key = read_file(tls_pki("client.key.der")), ec_key = read_file(tls_pki("ec.key.der"));
    std::vector<unsigned char> junk(100, 0x30);
    struct Case {
        const char* what;
        std::vector<unsigned char>* cert;
        std::vector<unsigned char>* key;
        int type;
        int rc;
    } cases[] = {
        {"complete", &cert, &key, kRsa, 0},
        {"unusable certificate", &junk, &key, kRsa, 44},
        {"unusable key", &cert, &junk, kRsa, 45},
        {"foreign key", &cert, &other_key, kRsa, 45},
        {"key of another type", &cert, &ec_key, kEc, 54},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool server : {false, true}) {
            void* ctx = nullptr;
            EXPECT_EQ(
                Tsock_SSL_CTX_create_mem_ex(&ctx, server, 5, c.type, c.key->data(), static_cast<int>(c.key->size()),
                                            c.cert->data(), static_cast<int>(c.cert->size())),
                c.rc);
            Tsock_SSL_CTX_free(ctx);
        }
    }
    void* ctx = nullptr;
    // A missing certificate block gives 44 and a missing key block 45, the same codes as missing
    // files, and neither call sets ctx.
    EXPECT_EQ(Tsock_SSL_CTX_create_mem(&ctx, true, kRsa, key.data(), static_cast<int>(key.size()), nullptr, 0), 44);
    EXPECT_EQ(Tsock_SSL_CTX_create_mem(&ctx, true, kRsa, nullptr, 0, cert.data(), static_cast<int>(cert.size())), 45);
    EXPECT_EQ(ctx, nullptr);
}

// Binds explicitly first, since x_SSL_CTX_load_verify_locations is called directly here. Neither
// location gives 0; a PEM or DER CA file or the CA directory gives 1; a file with no certificate
// gives 0.
TEST(TlsContext, VerifyLocations) {
    ASSERT_EQ(ssl_load_lib(), 0);
    void* ctx = nullptr;
    ASSERT_EQ(Tsock_SSL_CTX_create(&ctx, false, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
    const std::string ca = tls_pki("ca.pem"), ca_der = tls_pki("ca.der"), dir = tls_pki("cadir");
    EXPECT_EQ(x_SSL_CTX_load_verify_locations(ctx, nullptr, nullptr), 0);
    EXPECT_EQ(x_SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr), 1);
    EXPECT_EQ(x_SSL_CTX_load_verify_locations(ctx, ca_der.c_str(), nullptr), 1);
    EXPECT_EQ(x_SSL_CTX_load_verify_locations(ctx, nullptr, dir.c_str()), 1);
    EXPECT_EQ(x_SSL_CTX_load_verify_locations(ctx, tls_pki("ext.cnf").c_str(), nullptr), 0);
    EXPECT_EQ(Tsock_SSL_CTX_use_default_paths(ctx), 1);
    Tsock_SSL_CTX_free(ctx);
    // Freeing a null context is accepted.
    Tsock_SSL_CTX_free(nullptr);
}

}  // namespace
