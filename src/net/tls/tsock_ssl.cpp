// TLS sessions of a socket: the client and server handshakes, the end of a session, the
// mapping of TLS I/O results to socket codes and the TLS calls of the socket's I/O paths.
#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/socket/tsock_wait.h"
#include "net/tls/tls_loader.h"
#include "net/tls/tsock_tls_io.h"
#include "tls_layer.h"
#include "tsock.h"

namespace {

constexpr size_t kErrorTextSize = 320;
constexpr int kMaxQueuedErrors = 11;
constexpr int kWaitSliceMs = 100;  // how often a waiting handshake looks at the abort flags
// SSL_get_error results.
constexpr int kErrNone = 0, kErrSsl = 1, kErrWantRead = 2, kErrWantWrite = 3, kErrWantLookup = 4, kErrSyscall = 5,
              kErrZeroReturn = 6;
// OpenSSL 3 reports a peer that closed without close_notify as this SSL library reason.
constexpr unsigned long kLibSsl = 20, kReasonUnexpectedEof = 294;
constexpr int kCtrlSetTlsextHostname = 55;
constexpr int kCtrlClearMode = 78;
constexpr long kModeAutoRetry = 4;

bool unexpected_eof(unsigned long e) { return ((e >> 23) & 0xFF) == kLibSsl && (e & 0x7FFFFF) == kReasonUnexpectedEof; }

// Non-blocking mode for the handshake steps. A handshake that fails gives the descriptor its
// own mode back; a session that starts keeps it non-blocking for as long as the connection
// lasts, so the TLS library answers "wants to read" or "wants to write" instead of blocking
// in read() or write(), and the socket's loops do the waiting within their deadlines.
class NonBlocking {
public:
    explicit NonBlocking(int fd) : fd_(fd), flags_(fcntl(fd, F_GETFL)) {
        if (flags_ >= 0 && !(flags_ & O_NONBLOCK)) fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
    }
    ~NonBlocking() {
        if (restore_ && flags_ >= 0 && !(flags_ & O_NONBLOCK)) fcntl(fd_, F_SETFL, flags_);
    }
    NonBlocking(const NonBlocking&) = delete;
    NonBlocking& operator=(const NonBlocking&) = delete;
    void keep() { restore_ = false; }

private:
    int fd_;
    int flags_;
    bool restore_ = true;
};

// Peer checks of a client connection: SNI and the certificate's names for a DNS name, the
// address for an IP literal.
bool set_peer_host(void* ssl, const char* host) {
    unsigned char addr[16];
    if (inet_pton(AF_INET, host, addr) == 1 || inet_pton(AF_INET6, host, addr) == 1) {
        if (!p_SSL_get0_param || !p_X509_VERIFY_PARAM_set1_ip_asc) return false;
        return p_X509_VERIFY_PARAM_set1_ip_asc(p_SSL_get0_param(ssl), host) == 1;
    }
    if (!p_SSL_set1_host || !p_SSL_ctrl) return false;
    return p_SSL_set1_host(ssl, host) == 1 && p_SSL_ctrl(ssl, kCtrlSetTlsextHostname, 0, const_cast<char*>(host)) == 1;
}

// OpenSSL writes with write(): a peer that has gone would raise SIGPIPE and end the
// process, where the plain socket paths send with MSG_NOSIGNAL. While a TLS call runs,
// SIGPIPE is blocked on this thread and one that the call raised is taken away.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        blocked_ = pthread_sigmask(SIG_BLOCK, &block, &old_) == 0;
    }
    ~SigpipeGuard() {
        if (!blocked_) return;
        const int saved = errno;  // the caller classifies the TLS call by it
        if (!was_pending_) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                sigset_t pipe;
                sigemptyset(&pipe);
                sigaddset(&pipe, SIGPIPE);
                const timespec zero = {0, 0};
                sigtimedwait(&pipe, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        errno = saved;
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t old_;
    bool blocked_ = false;
    bool was_pending_ = false;
};

enum class Side { kClient, kServer };

// Reports the client handshake's failure: the queued OpenSSL errors on standard output and
// in the system log, the last one kept in the socket.
void report_client_errors(TSOCK& s) {
    for (int i = 0; i < kMaxQueuedErrors; ++i) {
        const unsigned long e = p_ERR_get_error();
        s.lastErrno = e;
        p_ERR_error_string(e, s.sslError);
        std::printf("ssl_connect : code = %lx, error = %s\n", e, s.sslError);
        std::fflush(stdout);
        zelto::tls::log_line(LOG_ALERT, "%s: %lx %s", "ssl_connect", e, s.sslError);
        if (e == 0) break;
    }
}

int handshake(TSOCK& s, void* ctx, const char* host, Side side) {
    const int failed = side == Side::kClient ? TSOCK_ERR_TLS_CONNECT : TSOCK_ERR_TLS_ACCEPT;
    if (!ctx || !InstanceSSL) return TSOCK_ERR_TLS_NO_SSL;
    s.ssl_free();
    if (!s.sslError) s.sslError = static_cast<char*>(std::calloc(kErrorTextSize, 1));
    if (!s.sslError) return failed;
    // Plain talk ends where TLS begins. Bytes already read ahead behind the answer that ended
    // it (a StartTLS success, a proxy's reply) came in clear, yet the socket's reads would
    // hand them out before the session's own: a peer that sends them breaks the protocol,
    // and the handshake is refused as a failed one is, before anything is sent.
    if (s.readQueue.size > 0) {
        std::snprintf(s.sslError, kErrorTextSize, "%ld bytes came in clear before the TLS handshake",
                      s.readQueue.size);
        return failed;
    }
    // Without automatic retry a read returns after each record that carries no application
    // bytes (key updates, session tickets, renegotiation), so a peer that sends only those
    // cannot hold a read inside the TLS library: the socket's loop sees no progress and
    // its clock ends the call. On the connection when the library offers it, else on the
    // context before the connection is made from it.
    if (!p_SSL_ctrl) p_SSL_CTX_ctrl(ctx, kCtrlClearMode, kModeAutoRetry, nullptr);
    void* ssl = p_SSL_new(ctx);
    if (!ssl) return TSOCK_ERR_TLS_NO_SSL;
    if (p_SSL_ctrl) p_SSL_ctrl(ssl, kCtrlClearMode, kModeAutoRetry, nullptr);
    if (p_SSL_set_fd(ssl, s.fd) != 1) {
        p_SSL_free(ssl);
        return TSOCK_ERR_TLS_SET_FD;
    }
    if (host && *host && !set_peer_host(ssl, host)) {
        std::snprintf(s.sslError, kErrorTextSize, "the peer name %s cannot be checked", host);
        p_SSL_free(ssl);
        return failed;
    }
    if (p_ERR_clear_error) p_ERR_clear_error();

    NonBlocking nb(s.fd);
    const auto deadline = zelto::net::TransferClock::fixed(zelto::net::seconds_ms(s.timeOut));
    for (;;) {
        int ret;
        {
            SigpipeGuard quiet;
            ret = side == Side::kClient ? p_SSL_connect(ssl) : p_SSL_accept(ssl);
        }
        if (ret == 1) break;
        const int err = p_SSL_get_error(ssl, ret);
        if (err == kErrWantRead || err == kErrWantWrite) {
            if (s.isAborted()) {
                p_SSL_free(ssl);
                return TSOCK_ERR_ABORTED;
            }
            if (deadline.passed()) {
                std::snprintf(s.sslError, kErrorTextSize, "handshake timed out after %d s", s.timeOut);
                p_SSL_free(ssl);
                return failed;
            }
            zelto::net::wait_fd(s.fd, err == kErrWantRead ? POLLIN : POLLOUT,
                                std::min(deadline.left_ms(), kWaitSliceMs));
            continue;
        }
        if (err == kErrSyscall) {
            s.lastErrno = 5;
            ssl_get_errno(s.sslError);
            if (side == Side::kClient) zelto::tls::log_line(LOG_ALERT, "%s: %s", "ssl_connect", s.sslError);
        } else if (side == Side::kClient) {
            report_client_errors(s);
        } else {
            s.lastErrno = static_cast<uint64_t>(err);
            p_ERR_error_string(p_ERR_get_error(), s.sslError);
        }
        p_SSL_free(ssl);
        return failed;
    }
    nb.keep();
    s.ssl = static_cast<SSL*>(ssl);
    get_ssl_connect_info(ssl, &s.sslInfo);
    s.useSSL = true;
    return TSOCK_OK;
}

int finish(TSOCK& s, int rc) {
    s.lastCode = rc;
    return rc;
}

}  // namespace

int TSOCK::ssl_connect(void* ctx) { return finish(*this, handshake(*this, ctx, nullptr, Side::kClient)); }

int TSOCK::ssl_accept(void* ctx) { return finish(*this, handshake(*this, ctx, nullptr, Side::kServer)); }

int tsock_ssl_connect_host(TSOCK* sock, void* ctx, const char* host) {
    if (!sock) return TSOCK_ERR_TLS_NO_SSL;
    return finish(*sock, handshake(*sock, ctx, host, Side::kClient));
}

void TSOCK::ssl_free() {
    if (ssl && InstanceSSL) p_SSL_free(ssl);
    ssl = nullptr;
    std::free(sslError);
    sslError = nullptr;
    free_ssl_connect_info(sslInfo);
    sslInfo = nullptr;
    useSSL = false;
}

extern "C" int ssl_check_error(void* ssl, int ret, unsigned long* err, char* text) {
    const int saved_errno = errno;
    if (ret > 0) return TSOCK_OK;
    if (!ssl || !InstanceSSL) return TSOCK_ERR_TLS_IO;
    unsigned long dummy = 0;
    if (!err) err = &dummy;
    switch (p_SSL_get_error(ssl, ret)) {
        case kErrNone:
        case kErrWantRead:
        case kErrWantWrite:
        case kErrWantLookup: return TSOCK_OK;
        case kErrSsl: {
            // OpenSSL 3 reports a close without close_notify here; it is a closed connection.
            // The queue is emptied either way, its first error kept as the text.
            const unsigned long first = p_ERR_get_error();
            while (p_ERR_get_error() != 0) {
            }
            if (unexpected_eof(first)) return TSOCK_ERR_CLOSED;
            *err = 1;
            if (text && first) p_ERR_error_string(first, text);
            return TSOCK_ERR_TLS_IO;
        }
        case kErrSyscall: {
            if (ret == 0) return TSOCK_ERR_CLOSED;
            char buf[256];
            for (unsigned long e; (e = p_ERR_get_error()) != 0;)
                if (text) p_ERR_error_string(e, text);
            if (saved_errno != 0) {
                *err = static_cast<unsigned long>(saved_errno);
                if (text)
                    std::snprintf(text, kErrorTextSize, "%s",
                                  zelto::tls::system_error_text(saved_errno, buf, sizeof buf));
            } else {
                *err = 5;
            }
            return TSOCK_ERR_TLS_IO;
        }
        case kErrZeroReturn: return TSOCK_ERR_TLS_PEER_CLOSED;
        default: return TSOCK_ERR_TLS_IO;
    }
}

namespace zelto::net {

// Reads may write too (alerts, key updates), so every call is guarded.
int tls_read(SSL* ssl, void* buf, int n) {
    SigpipeGuard quiet;
    return p_SSL_read(ssl, buf, n);
}
int tls_peek(SSL* ssl, void* buf, int n) {
    SigpipeGuard quiet;
    return p_SSL_peek(ssl, buf, n);
}
int tls_write(SSL* ssl, const void* buf, int n) {
    SigpipeGuard quiet;
    return p_SSL_write(ssl, buf, n);
}
int tls_pending(SSL* ssl) { return p_SSL_pending(ssl); }
void tls_close_notify(SSL* ssl) {
    if (!ssl || !InstanceSSL) return;
    SigpipeGuard quiet;
    p_SSL_shutdown(ssl);
}

int tls_check(TSOCK* s, int ret, short* wait) {
    if (wait) {
        // Asked before the classification, which empties the error queue and reads errno.
        const int saved = errno;
        *wait = s->ssl && InstanceSSL && p_SSL_get_error(s->ssl, ret) == kErrWantWrite ? POLLOUT : POLLIN;
        errno = saved;
    }
    if (!s->sslError) s->sslError = static_cast<char*>(std::calloc(kErrorTextSize, 1));
    unsigned long err = 0;
    const int rc = ssl_check_error(s->ssl, ret, &err, s->sslError);
    if (rc == TSOCK_ERR_TLS_IO) s->lastErrno = err;
    return rc;
}

}  // namespace zelto::net
