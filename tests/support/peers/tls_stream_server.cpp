#include "support/peers/tls_stream_server.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "support/peers/loopback_peer.h"
#include "support/peers/started_thread.h"
#include "support/peers/tls_fixture.h"

namespace zelto::test {

namespace {

using Clock = std::chrono::steady_clock;

struct FreeCtx {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct FreeSsl {
    void operator()(SSL* s) const { SSL_free(s); }
};
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Waits for the descriptor as the TLS call that answered ret on ssl wants, up to 50 ms;
// false when the call failed for good.
bool wait_for(SSL* ssl, int fd, int ret) {
    const int e = SSL_get_error(ssl, ret);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return false;
    pollfd p{fd, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    ::poll(&p, 1, 50);
    return true;
}

}  // namespace

TlsStreamServer::TlsStreamServer(Script script) {
    listen_fd_ = listen_loopback("127.0.0.1", port_);
    // The fixture is made here, in the test's thread, before the peer's thread starts.
    tls_pki_dir();
    thread_ = started_thread([this, s = std::move(script)]() mutable { run(std::move(s)); });
}

TlsStreamServer::~TlsStreamServer() {
    stop_ = true;
    thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

void TlsStreamServer::run(Script script) {
    if (listen_fd_ < 0) return;
    // OpenSSL writes with write(): a client that has gone must not end the test program.
    // The signal is this thread's own, and goes with it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const auto end = Clock::now() + std::chrono::milliseconds(script.lifetimeMs);
    auto over = [&] { return stop_.load() || Clock::now() >= end; };
    std::unique_ptr<SSL_CTX, FreeCtx> ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx || SSL_CTX_use_certificate_file(ctx.get(), tls_pki("server.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), tls_pki("server.key").c_str(), SSL_FILETYPE_PEM) != 1)
        return;
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
    SSL_CTX_set_num_tickets(ctx.get(), 0);  // the key updates are the only records without data
    Fd conn;
    while (conn.fd < 0 && !over()) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) conn.fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    if (conn.fd < 0) return;
    std::unique_ptr<SSL, FreeSsl> ssl(SSL_new(ctx.get()));
    if (!ssl || SSL_set_fd(ssl.get(), conn.fd) != 1) return;
    for (int r; (r = SSL_accept(ssl.get())) != 1;)
        if (over() || !wait_for(ssl.get(), conn.fd, r)) return;
    handshaken_ = true;
    // Nothing is sent before the client's first bytes, so a test sets its pace first.
    char buf[4096];
    for (int r; (r = SSL_read(ssl.get(), buf, sizeof buf)) <= 0;)
        if (over() || !wait_for(ssl.get(), conn.fd, r)) return;
    // Each key update goes out as its own record before the next is asked for.
    for (long i = 0; script.keyUpdates < 0 || i < script.keyUpdates; ++i) {
        if (over() || SSL_key_update(ssl.get(), SSL_KEY_UPDATE_NOT_REQUESTED) != 1) return;
        for (int r; (r = SSL_do_handshake(ssl.get())) != 1;)
            if (over() || !wait_for(ssl.get(), conn.fd, r)) return;
        ++updates_;
    }
    for (size_t done = 0; done < script.data.size();) {
        const int r = SSL_write(ssl.get(), script.data.data() + done, static_cast<int>(script.data.size() - done));
        if (r > 0)
            done += static_cast<size_t>(r);
        else if (over() || !wait_for(ssl.get(), conn.fd, r))
            return;
    }
    while (!over()) {
        const int r = SSL_read(ssl.get(), buf, sizeof buf);
        if (r <= 0 && !wait_for(ssl.get(), conn.fd, r)) return;
    }
}

}  // namespace zelto::test
