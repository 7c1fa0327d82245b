// The mapping of TLS read and write results to socket codes, on connection objects of the
// bound library over a socket pair: how the end of a session is reported.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cerrno>
#include <string>
#include <thread>

#include "support/peers/tls_fixture.h"
#include "tls_layer.h"

namespace {

using zelto::test::tls_pki;

struct Ctx {
    void* p = nullptr;
    ~Ctx() { Tsock_SSL_CTX_free(p); }
};

// Two connection objects joined by a socket pair, handshake done.
struct Session {
    int fds[2] = {-1, -1};
    void* client = nullptr;
    void* server = nullptr;
    Ctx client_ctx, server_ctx;
    bool ok = false;

    Session() {
        // OpenSSL writes its alerts with write(): a closed peer must not end the test program.
        signal(SIGPIPE, SIG_IGN);
        std::string key = tls_pki("server.key"), cert = tls_pki("server.pem"), ca = tls_pki("ca.pem"),
                    dir = tls_pki("cadir");
        if (Tsock_SSL_CTX_create(&server_ctx.p, true, &key[0], &cert[0], &ca[0], &dir[0], 0, 0) != 0 ||
            Tsock_SSL_CTX_create(&client_ctx.p, false, nullptr, nullptr, &ca[0], nullptr, 1, 4) != 0 ||
            socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            return;
        client = p_SSL_new(client_ctx.p);
        server = p_SSL_new(server_ctx.p);
        p_SSL_set_fd(client, fds[0]);
        p_SSL_set_fd(server, fds[1]);
        int accepted = 0;
        std::thread t([&] { accepted = p_SSL_accept(server); });
        const int connected = p_SSL_connect(client);
        t.join();
        ok = connected == 1 && accepted == 1;
    }
    ~Session() {
        if (client) p_SSL_free(client);
        if (server) p_SSL_free(server);
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    void close_server_socket() {
        close(fds[1]);
        fds[1] = -1;
    }
};

TEST(TlsCheckError, ResultsAboveZeroAndData) {
    Session s;
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(p_SSL_write(s.server, "abc", 3), 3);
    char buf[8];
    const int n = p_SSL_read(s.client, buf, sizeof buf);
    unsigned long err = 99;
    EXPECT_EQ(ssl_check_error(s.client, n, &err, nullptr), 0);
    EXPECT_EQ(err, 99u);  // untouched
}

TEST(TlsCheckError, CloseWithoutTlsCloseIsEight) {
    Session s;
    ASSERT_TRUE(s.ok);
    s.close_server_socket();
    char buf[8];
    const int n = p_SSL_read(s.client, buf, sizeof buf);
    unsigned long err = 0;
    char text[320] = "";
    EXPECT_EQ(ssl_check_error(s.client, n, &err, text), 8);
}

TEST(TlsCheckError, TlsCloseIsFortySeven) {
    Session s;
    ASSERT_TRUE(s.ok);
    p_SSL_shutdown(s.server);
    char buf[8];
    const int n = p_SSL_read(s.client, buf, sizeof buf);
    unsigned long err = 0;
    EXPECT_EQ(ssl_check_error(s.client, n, &err, nullptr), 47);
}

TEST(TlsCheckError, ProtocolErrorIsFiftyTwoWithItsText) {
    Session s;
    ASSERT_TRUE(s.ok);
    // Bytes that are no TLS record make the client's read fail with a protocol error.
    const char junk[] = "\x17\x03\x03\x00\x05hello";
    ASSERT_EQ(write(s.fds[1], junk, sizeof junk - 1), static_cast<ssize_t>(sizeof junk - 1));
    char buf[8];
    const int n = p_SSL_read(s.client, buf, sizeof buf);
    unsigned long err = 0;
    char text[320] = "";
    EXPECT_EQ(ssl_check_error(s.client, n, &err, text), 52);
    EXPECT_EQ(err, 1u);
    EXPECT_NE(std::string(text), "");
}

TEST(TlsCheckError, WriteToAClosedPeerIsFiftyTwoWithTheSystemError) {
    Session s;
    ASSERT_TRUE(s.ok);
    s.close_server_socket();
    int n = 1;
    for (int i = 0; i < 100 && n > 0; ++i) n = p_SSL_write(s.client, "x", 1);
    unsigned long err = 0;
    char text[320] = "";
    EXPECT_EQ(ssl_check_error(s.client, n, &err, text), 52);
    EXPECT_EQ(err, static_cast<unsigned long>(EPIPE));
    EXPECT_STREQ(text, "Broken pipe");
}

}  // namespace
