#include "support/peers/tls_ldap_link.h"

#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <memory>

#include "support/peers/tls_fixture.h"

namespace zelto::test {

namespace {

struct FreeCtx {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

// The longest a TLS call waits for the client's bytes (a handshake, the rest of a record), so
// that a client that stops midway cannot hold the responder's thread.
constexpr int kStallSeconds = 10;

// A TLS session on a blocking descriptor: each call waits as the descriptor does.
class TlsLink : public LdapLink {
public:
    explicit TlsLink(SSL* ssl) : ssl_(ssl) {}
    ~TlsLink() override {
        if (SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);  // the close notice, not waiting for the peer's
        SSL_free(ssl_);
    }
    TlsLink(const TlsLink&) = delete;
    TlsLink& operator=(const TlsLink&) = delete;

    long read(uint8_t* p, size_t n) override {
        const int r = SSL_read(ssl_, p, static_cast<int>(n));
        return r > 0 ? r : (SSL_get_error(ssl_, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
    }
    long write(const uint8_t* p, size_t n) override {
        const int w = SSL_write(ssl_, p, static_cast<int>(n));
        return w > 0 ? w : -1;
    }
    bool buffered() const override { return SSL_pending(ssl_) > 0; }

private:
    SSL* ssl_;
};

}  // namespace

LdapTlsAccept tls_ldap_accept(const std::string& name) {
    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), FreeCtx());
    if (!ctx || SSL_CTX_use_certificate_file(ctx.get(), tls_pki(name + ".pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), tls_pki(name + ".key").c_str(), SSL_FILETYPE_PEM) != 1)
        ctx.reset();
    return [ctx](int fd) -> std::unique_ptr<LdapLink> {
        if (!ctx) return nullptr;
        // OpenSSL writes with write(): a client that has gone must not end the test program.
        // The mask is the calling thread's own (the responder's).
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        SSL* ssl = SSL_new(ctx.get());
        if (!ssl) return nullptr;
        auto link = std::make_unique<TlsLink>(ssl);
        const timeval stall{kStallSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &stall, sizeof stall);
        if (SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) return nullptr;
        return link;
    };
}

}  // namespace zelto::test
