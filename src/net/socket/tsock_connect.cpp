// TSOCK connects (host and port, port text, local socket path) and closes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/dn/dn_resolver.h"
#include "foundation/files/unique_fd.h"
#include "net/socket/tsock_engine.h"
#include "net/tls/tsock_tls_io.h"
#include "net/socket/tsock_wait.h"
#include "tsock.h"

using zelto::UniqueFd;
using namespace zelto::net;

namespace {

bool set_nonblocking(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    const int want = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return want == flags || ::fcntl(fd, F_SETFL, want) == 0;
}

// A graceful close drains what the peer still sends for at most this long (or the socket's
// time-out when shorter) and at most this many bytes: a peer that keeps sending must not
// hold the close.
constexpr int kDrainMaxMs = 5000;
constexpr long kDrainMaxBytes = 65536;

// What every connect does first: clears the abort flag and ends the connection before with
// everything it left (its descriptor, its TLS session and the bytes it read ahead), so a new
// connection never reads the old one's bytes.
void start_afresh(TSOCK& t) {
    __atomic_store_n(&t.status, 0, __ATOMIC_SEQ_CST);
    t.Disconnect();
    t.ssl_free();
    bufchain_clear(&t.readQueue);
}

}  // namespace

// Starts a connection on s to the address and waits for it: steps shared by the TCP and
// the local connect. On success the descriptor becomes fd, in blocking mode.
static int connect_and_wait(TSOCK& t, UniqueFd s, const sockaddr* sa, socklen_t salen, int waitSec,
                            bool checkPending) {
    if (!set_nonblocking(s.get(), true)) return TSOCK_ERR_BLOCKING_MODE;
    if (::connect(s.get(), sa, salen) != 0 && errno != EINPROGRESS) {
        t.lastErrno = static_cast<uint64_t>(errno);
        return TSOCK_ERR_CONNECT;
    }
    for (;;) {
        if (t.isAborted()) return TSOCK_ERR_ABORTED;
        const int r = wait_fd(s.get(), POLLIN | POLLOUT, seconds_ms(waitSec));
        const int err = errno;
        if (t.isAborted()) return TSOCK_ERR_ABORTED;
        if (r == 0) return TSOCK_ERR_TIMEOUT;
        if (r > 0) break;
        if (!retryable(err)) {
            t.lastErrno = static_cast<uint64_t>(err);
            return TSOCK_ERR_POLL;
        }
        tsock_sleep(kRetryPauseMs);
    }
    if (checkPending) {
        int pending = 0;
        socklen_t len = sizeof pending;
        if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &pending, &len) != 0 || pending != 0) {
            t.lastErrno = static_cast<uint64_t>(pending ? pending : errno);
            return TSOCK_ERR_CONNECT;
        }
    }
    if (!set_nonblocking(s.get(), false)) return TSOCK_ERR_BLOCKING_MODE;
    t.fd = s.release();
    return 0;
}

int TSOCK::Connect(const char* host, unsigned short port, int timeoutSec) {
    start_afresh(*this);
    if (proxy && proxy->type != TSOCK_PROXY_NONE && !inProxy && !is_exclude(host))
        return lastCode = ConnectFromProxy(host, port, timeoutSec);

    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (!host) return lastCode = TSOCK_ERR_RESOLVE;
    if (tsock_is_ip(host)) {
        if (::inet_pton(AF_INET, host, &sa.sin_addr) != 1) return lastCode = TSOCK_ERR_RESOLVE;
    } else if (!zelto::dn::first_ipv4(host, sa.sin_addr)) {
        return lastCode = TSOCK_ERR_RESOLVE;
    }
    UniqueFd s(::socket(AF_INET, (sockType == 2 ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0));
    if (!s.valid()) {
        lastErrno = static_cast<uint64_t>(errno);
        return lastCode = TSOCK_ERR_SOCKET;
    }
    if (timeoutSec > 0) timeOut = timeoutSec;
    // A wait of 0 or less would poll without waiting: it uses the socket's time-out.
    return lastCode = connect_and_wait(*this, std::move(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa,
                                       timeOut, true);
}

int TSOCK::Connect(const char* host, const char* port, int timeoutSec) {
    // Decimal text as atoi reads it; a value outside 0..65535 is refused, not cut.
    const long value = port ? std::strtol(port, nullptr, 10) : 0;
    if (value < 0 || value > 65535) {
        start_afresh(*this);  // as any other connect that fails
        return lastCode = TSOCK_ERR_SOCKET;
    }
    return Connect(host, static_cast<unsigned short>(value), timeoutSec);
}

int TSOCK::Connect(const char* socketPath, int timeoutSec) {
    start_afresh(*this);
    sockaddr_un sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    // A path that the address cannot hold whole would name another socket.
    if (!socketPath || std::strlen(socketPath) >= sizeof sa.sun_path) return lastCode = TSOCK_ERR_SOCKET;
    std::strcpy(sa.sun_path, socketPath);
    UniqueFd s(::socket(AF_UNIX, (sockType == 2 ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0));
    if (!s.valid()) {
        lastErrno = static_cast<uint64_t>(errno);
        return lastCode = TSOCK_ERR_SOCKET;
    }
    if (timeoutSec > 0) timeOut = timeoutSec;
    return lastCode = connect_and_wait(*this, std::move(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa,
                                       timeOut, false);
}

void TSOCK::Disconnect() {
    if (fd == -1) return;
    if (useSSL && ssl) tls_close_notify(ssl);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    fd = -1;
}

void TSOCK::Shutdown() {
    if (fd == -1) return;
    if (useSSL && ssl) tls_close_notify(ssl);
    ::shutdown(fd, SHUT_WR);
    // The peer's close ends the drain (8, disconnected); a peer that goes on sending is cut
    // off at the drain's bounds (lastCode 7 for its time, 34 for its bytes).
    TransferClock d = TransferClock::fixed(std::min(seconds_ms(timeOut), kDrainMaxMs));
    unsigned char sink[255];
    long drained = 0;
    for (;;) {
        long n = sizeof sink;
        if (tsock_read_until(*this, sink, &n, 0, d) != 0) break;
        if ((drained += n) >= kDrainMaxBytes) {
            lastCode = TSOCK_ERR_TOO_LONG;
            break;
        }
    }
    if (fd != -1) ::close(fd);
    fd = -1;
}
