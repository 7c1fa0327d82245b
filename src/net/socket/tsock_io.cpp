// The read engine of TSOCK and the reads, peeks, line and element reads and writes over the
// read-ahead queue.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "foundation/asn1/byte_reader.h"
#include "net/socket/bufchain_scan.h"
#include "net/tls/tsock_tls_io.h"
#include "net/socket/tsock_engine.h"
#include "net/socket/transfer_scope.h"
#include "net/socket/tsock_wait.h"
#include "tsock.h"

using namespace zelto::net;

namespace {

constexpr long kChunk = 4096;
constexpr long kTlsChunkExtra = 16384;

enum class Op { Read, Peek };

}  // namespace

// One read or peek without TLS: the loop of waits, the abort checks and the result codes.
// The descriptor stays in blocking mode: each call is made non-blocking by its flags, after
// a poll (or a first try) says bytes are there, so no call can block past the clock.
// exact 1 goes on until the whole count is in (a peek looks at the first bytes again each
// round, so it waits until that many are there). noWait polls once without waiting. The
// clock is looked at on every pass, the first try included: a peer that always has bytes
// waiting never makes a read wait, and must not hold the call past its clock either.
static int plain_read(TSOCK& t, Op op, unsigned char* buf, long* len, int exact, TransferClock& d, bool noWait,
                      uint64_t& savedErrno) {
    const long want = *len;
    long got = 0;
    const int flags = MSG_DONTWAIT | (op == Op::Peek ? MSG_PEEK : 0);
    bool waited = false;  // the first try needs no wait when bytes are already there
    for (;;) {
        if (t.isAborted()) return TSOCK_ERR_ABORTED;
        if (!noWait && d.passed()) return TSOCK_ERR_TIMEOUT;
        if (waited || op == Op::Peek) {
            const int left = noWait ? 0 : d.left_ms();
            if (!noWait && left == 0) return TSOCK_ERR_TIMEOUT;
            const int r = wait_fd(t.fd, POLLIN, left);
            const int err = errno;
            if (t.isAborted()) return TSOCK_ERR_ABORTED;
            if (r == 0) return TSOCK_ERR_TIMEOUT;
            if (r < 0) {
                savedErrno = static_cast<uint64_t>(err);
                if (!retryable(err)) return TSOCK_ERR_POLL;
                tsock_sleep(std::min(kRetryPauseMs, d.left_ms()));
                continue;
            }
        }
        waited = true;
        const long off = op == Op::Peek ? 0 : got;
        const ssize_t n = ::recv(t.fd, buf + off, static_cast<size_t>(want - off), flags);
        const int err = errno;
        savedErrno = static_cast<uint64_t>(n < 0 ? err : 0);
        if (t.isAborted()) return TSOCK_ERR_ABORTED;
        if (n == 0 && want > 0) return TSOCK_ERR_CLOSED;
        if (n < 0) {
            if (retryable(err)) continue;  // nothing there yet: back to the wait
            return err == EBADF ? TSOCK_ERR_CLOSED : TSOCK_ERR_RECV;
        }
        if (op == Op::Read) {
            t.bytesReceived += static_cast<uint64_t>(n);
            d.progress(n);
        }
        got = op == Op::Peek ? n : got + n;
        if (!exact || got >= want) {
            *len = got;
            return 0;
        }
        if (op == Op::Peek) {
            // The first bytes are there but not all of them: poll would not wait, so pause,
            // within the same clock.
            if (noWait || d.passed()) return TSOCK_ERR_TIMEOUT;
            tsock_sleep(std::min(10, d.left_ms()));
        }
    }
}

// The same with TLS. The session's descriptor is non-blocking, so the TLS library answers
// at once and the waiting happens here: the TLS layer classifies results below 1, and a
// retry waits for the descriptor up to 100 ms at a time (the abort flags are looked at
// between), at least once, ending with 7 when the clock has run out. A read looks at the
// clock on every pass, also while records keep coming.
static int tls_loop(TSOCK& t, Op op, unsigned char* buf, long* len, int exact, TransferClock& d) {
    const long want = *len;
    long got = 0;
    bool waited = false;
    for (;;) {
        if (t.isAborted()) return TSOCK_ERR_ABORTED;
        if (op == Op::Read && d.passed()) return TSOCK_ERR_TIMEOUT;
        const long off = op == Op::Peek ? 0 : got;
        const int ask = static_cast<int>(std::min<long>(want - off, 0x7fffffff));
        const int n = op == Op::Peek ? tls_peek(t.ssl, buf, ask) : tls_read(t.ssl, buf + off, ask);
        if (n < 1) {
            short events = POLLIN;
            const int code = tls_check(&t, n, &events);
            if (code) return code;
            if (waited && d.passed()) return TSOCK_ERR_TIMEOUT;
            waited = true;
            wait_fd(t.fd, events, std::max(1, std::min(kRetryPauseMs, d.left_ms())));
            if (t.isAborted()) return TSOCK_ERR_ABORTED;
            continue;
        }
        if (op == Op::Read) {
            t.bytesReceived += static_cast<uint64_t>(n);
            d.progress(n);
        }
        got = op == Op::Peek ? n : got + n;
        if (!exact || got >= want) {
            *len = got;
            return 0;
        }
        if (op == Op::Peek) {
            // A peek sees the bytes of one record only, so the rest cannot join them here
            // while the descriptor may well be readable: pause instead of polling, and give up
            // when the clock runs out.
            if (d.passed()) return TSOCK_ERR_TIMEOUT;
            tsock_sleep(std::min(10, d.left_ms()));
        }
    }
}

// One read or peek of the engine within d. Every failure disconnects, except a time-out
// when keepOnTimeout is set (a peek, or a read that fills the queue for a peek).
static int engine_call(TSOCK& t, Op op, unsigned char* buf, long* len, int exact, TransferClock& d, bool noWait,
                       bool keepOnTimeout) {
    if (t.fd == -1) return t.lastCode = TSOCK_ERR_NOT_CONNECTED;
    const int rc = t.useSSL && t.ssl ? tls_loop(t, op, buf, len, exact, d)
                                     : plain_read(t, op, buf, len, exact, d, noWait, t.lastErrno);
    if (rc != 0 && !(keepOnTimeout && rc == TSOCK_ERR_TIMEOUT)) t.Disconnect();
    return t.lastCode = rc;
}

// A read of the engine within d: any failure, a time-out included, disconnects.
int zelto::net::tsock_read_until(TSOCK& t, unsigned char* buf, long* len, int exact, TransferClock& d) {
    return engine_call(t, Op::Read, buf, len, exact, d, false, false);
}

int TSOCK::read_data_ex(unsigned char* buf, long* len, int exact) {
    return tsock_read_until(*this, buf, len, exact, *CallClock(*this));
}

int TSOCK::peek_data_ex(unsigned char* buf, long* len, int exact, int timeoutMs) {
    // A wait of 1 ms without exact polls without waiting. A time-out keeps the connection.
    // A peek waits for a few bytes: its time-out bounds it whole.
    TransferClock d = TransferClock::fixed(timeoutMs ? timeoutMs : seconds_ms(timeOut));
    return engine_call(*this, Op::Peek, buf, len, exact, d, !exact && timeoutMs == 1, true);
}

namespace {

// The read size of one round: 4096 bytes, or with TLS what the TLS connection holds
// decrypted plus 16384.
long chunk_size(TSOCK& t) { return t.useSSL && t.ssl ? tls_pending(t.ssl) + kTlsChunkExtra : kChunk; }

// How a read that fills the queue for a peek differs from one for a read: a time-out keeps the
// connection, noWait polls without waiting, and at most `most` bytes are asked for.
struct ForPeek {
    bool noWait = false;
    long most = LONG_MAX;
};

// Reads one chunk with the engine (exact 0) within d and appends it to the queue; the read
// code.
int fill_chunk(TSOCK& t, TransferClock& d, const ForPeek* peek = nullptr) {
    unsigned char local[kChunk];
    std::vector<unsigned char> big;
    const long size = peek ? std::min(chunk_size(t), peek->most) : chunk_size(t);
    unsigned char* tmp = local;
    if (size > kChunk) {
        big.resize(static_cast<size_t>(size));
        tmp = big.data();
    }
    long n = size;
    const int rc = engine_call(t, Op::Read, tmp, &n, 0, d, peek && peek->noWait, peek != nullptr);
    if (rc == 0 && bufchain_add(&t.readQueue, tmp, n) != 0) return t.lastCode = TSOCK_ERR_RECV;
    return rc;
}

// Reads chunks within d until the queue holds at least n bytes.
int fill_until(TSOCK& t, long n, TransferClock& d) {
    while (t.readQueue.size < n) {
        if (t.isAborted()) return t.lastCode = TSOCK_ERR_ABORTED;
        const int rc = fill_chunk(t, d);
        if (rc != 0) return rc;
    }
    return 0;
}

// A read served from the queue answers to the call's clock as one from the descriptor does:
// once it has passed, the read ends with the time-out, which drops the connection.
int clock_check(TSOCK& t, const TransferClock& d) {
    if (!d.passed()) return 0;
    t.Disconnect();
    return t.lastCode = TSOCK_ERR_TIMEOUT;
}

void take(bufchain_tag* q, unsigned char* out, long n) {
    bufchain_fetch(q, out, n);
    bufchain_consume(q, n);
}

// Puts n bytes back in front of the queue.
void requeue_front(bufchain_tag* q, const unsigned char* front, long n) {
    if (n <= 0) return;
    bufchain_tag all;
    bufchain_init(&all);
    bufchain_add(&all, front, n);
    std::vector<unsigned char> later(static_cast<size_t>(q->size));
    bufchain_fetch(q, later.data(), q->size);
    bufchain_add(&all, later.data(), q->size);
    bufchain_clear(q);
    *q = all;
}

}  // namespace

int TSOCK::ReadData(unsigned char* buf, long* len, int exact) {
    const long n = *len;
    if (n <= 0) return lastCode = 0;
    CallClock clock(*this);
    TransferClock& d = *clock;
    if (const int rc = clock_check(*this, d)) return rc;
    if (readQueue.size >= n) {
        take(&readQueue, buf, n);
        return lastCode = 0;
    }
    if (!exact && readQueue.size > 0) {
        *len = readQueue.size;
        take(&readQueue, buf, *len);
        return lastCode = 0;
    }
    if (!exact) {
        const int rc = fill_chunk(*this, d);
        if (rc != 0) return rc;
        *len = std::min(n, readQueue.size);
        take(&readQueue, buf, *len);
        return lastCode = 0;
    }
    // While a whole chunk or more is missing, the bytes go straight into buf, each round asking
    // for all that is missing, so a large block costs a few receives. The last part is read a
    // chunk at a time through the queue, which keeps what follows it for the next read (small
    // messages in a row then share receives). On a failure the bytes already in buf are
    // queued again in front, so the queue holds what it would have held.
    long got = readQueue.size;
    take(&readQueue, buf, got);
    const long chunk = chunk_size(*this);
    int rc = 0;
    while (rc == 0 && n - got >= chunk) {
        long m = n - got;
        rc = isAborted() ? (lastCode = TSOCK_ERR_ABORTED) : tsock_read_until(*this, buf + got, &m, 0, d);
        if (rc == 0) got += m;
    }
    if (rc == 0 && got < n) rc = fill_until(*this, n - got, d);
    if (rc != 0) {
        requeue_front(&readQueue, buf, got);
        return rc;
    }
    take(&readQueue, buf + got, n - got);
    return lastCode = 0;
}

int TSOCK::PeekData(unsigned char* buf, long* len, int exact, int timeoutMs, bool queued) {
    if (!queued) return peek_data_ex(buf, len, exact, timeoutMs);
    long n = *len;
    // Until the queue holds n bytes, with or without exact; a time-out keeps the connection
    // and what came queued. A peek's own time-out bounds it whole; without one it waits as
    // a read does.
    CallClock clock(*this);
    TransferClock fixed = TransferClock::fixed(timeoutMs);
    TransferClock& d = timeoutMs ? fixed : *clock;
    // The queue fills by plain reads of what comes, as ReadData fills it: the bytes stay
    // queued for the reads after the peek, and over TLS they may span several records,
    // which a peek on the connection could never join.
    while (readQueue.size < n) {
        if (isAborted()) return lastCode = TSOCK_ERR_ABORTED;
        // An exact peek asks only for what is missing, so what follows stays unread.
        const ForPeek peek{!exact && timeoutMs == 1, exact ? n - readQueue.size : LONG_MAX};
        const int rc = fill_chunk(*this, d, &peek);
        if (rc != 0) return rc;
    }
    n = std::min(n, readQueue.size);
    *len = n;
    bufchain_fetch(&readQueue, buf, n);
    return lastCode = 0;
}

int TSOCK::ReadLine(char* out, int max) {
    CallClock clock(*this);
    TransferClock& d = *clock;
    if (const int rc = clock_check(*this, d)) return rc;
    long scanned = 0;
    long end = -1;
    while ((end = bufchain_find_line_end(&readQueue, scanned)) < 0) {
        scanned = readQueue.size;
        // More than max + 1 bytes without a terminator can never become a line that fits:
        // stop instead of queueing without bound.
        if (max < 0 || readQueue.size > static_cast<long>(max) + 1) return lastCode = TSOCK_ERR_TOO_LONG;
        if (isAborted()) return lastCode = TSOCK_ERR_ABORTED;
        const int rc = fill_chunk(*this, d);
        if (rc != 0) return rc;
    }
    const long n = end + 1;
    if (n > max) return lastCode = TSOCK_ERR_TOO_LONG;
    take(&readQueue, reinterpret_cast<unsigned char*>(out), n);
    long k = n;
    if (out[k - 1] == '\0') --k;
    while (k > 0 && (out[k - 1] == '\r' || out[k - 1] == '\n')) --k;
    out[k] = '\0';
    return lastCode = 0;
}

int TSOCK::GetTL(unsigned char* tag, long* total) {
    CallClock clock(*this);
    TransferClock& d = *clock;
    if (const int rc = clock_check(*this, d)) return rc;
    int rc = fill_until(*this, 2, d);
    if (rc != 0) return rc;
    unsigned char head[6];
    bufchain_fetch(&readQueue, head, 2);
    zelto::ByteReader r(head, 2);
    uint8_t t = 0, first = 0;
    r.u8(t);
    r.u8(first);
    if (first < 0x80) {
        *tag = t;
        *total = 2 + first;
        return lastCode = 0;
    }
    // The indefinite form (no length octets) cannot be taken as one element either.
    const long k = first & 0x7f;
    if (k == 0 || k > 4) return lastCode = TSOCK_ERR_TOO_LONG;
    rc = fill_until(*this, 2 + k, d);
    if (rc != 0) return rc;
    bufchain_fetch(&readQueue, head, 2 + k);
    zelto::ByteReader lr(head + 2, static_cast<size_t>(k));
    unsigned long length = 0;
    for (uint8_t b = 0; lr.u8(b);) length = (length << 8) | b;
    *tag = t;
    *total = 2 + k + static_cast<long>(length);
    return lastCode = 0;
}

int TSOCK::WriteData(const unsigned char* buf, long len) {
    if (fd == -1) return lastCode = TSOCK_ERR_NOT_CONNECTED;
    // The time-out is the longest wait for the peer to take more, and a peer that opens its
    // window a few bytes at a time falls behind the floor rate: either ends the write. The
    // time-out drops the connection, with or without TLS: the rest of the message must not
    // reach the peer as the start of the next one.
    TransferClock d = TransferClock::by_progress(seconds_ms(timeOut));
    auto timed_out = [this] {
        Disconnect();
        return lastCode = TSOCK_ERR_TIMEOUT;
    };
    // An interrupted or would-block call is tried again after a pause (0); anything else
    // ends the write disconnected.
    auto send_failure = [this, &d](int err) {
        if (retryable(err)) {
            tsock_sleep(std::min(kRetryPauseMs, d.left_ms()));
            return 0;
        }
        lastErrno = static_cast<uint64_t>(err);
        Disconnect();
        return lastCode = TSOCK_ERR_SEND;
    };
    long done = 0;
    while (done < len) {
        if (isAborted()) return lastCode = TSOCK_ERR_ABORTED;
        const long rest = len - done;
        if (useSSL && ssl) {
            const int n = tls_write(ssl, buf + done, static_cast<int>(std::min<long>(rest, 0x7fffffff)));
            if (n < 1) {
                short events = POLLOUT;
                const int code = tls_check(this, n, &events);
                if (code) return lastCode = code;  // the socket stays connected
                // The descriptor is non-blocking: wait for it up to 100 ms at a time.
                if (d.passed()) return timed_out();
                wait_fd(fd, events, std::min(kRetryPauseMs, d.left_ms()));
                if (isAborted()) return lastCode = TSOCK_ERR_ABORTED;
                continue;
            }
            bytesSent += static_cast<uint64_t>(n);
            done += n;
            d.progress(n);
            continue;
        }
        const int left = d.left_ms();
        if (left == 0) return timed_out();
        const int r = wait_fd(fd, POLLOUT, left);
        int err = errno;
        if (isAborted()) return lastCode = TSOCK_ERR_ABORTED;
        if (r == 0) return timed_out();
        if (r < 0) {
            if (const int rc = send_failure(err)) return rc;
            continue;
        }
        // MSG_NOSIGNAL: a peer that went away must give 14, not end the process.
        const ssize_t n = ::send(fd, buf + done, static_cast<size_t>(rest), MSG_NOSIGNAL | MSG_DONTWAIT);
        err = errno;
        if (isAborted()) return lastCode = TSOCK_ERR_ABORTED;
        if (n < 0) {
            if (const int rc = send_failure(err)) return rc;
            continue;
        }
        if (n == 0) {
            // Nothing went out although the descriptor was writable: pause, within the clock.
            tsock_sleep(std::min(kRetryPauseMs, left));
            continue;
        }
        bytesSent += static_cast<uint64_t>(n);
        done += n;
        d.progress(n);
    }
    if (len > 0) bytesWritten += static_cast<uint64_t>(len);
    return lastCode = 0;
}
