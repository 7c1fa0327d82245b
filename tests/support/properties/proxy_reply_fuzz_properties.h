// What must hold for any bytes a proxy sends back: the negotiators answer -1, 0 or 1 only,
// never read past what is queued, give the same verdict however the bytes are split into
// arrivals, fail with a "Proxy error: " text that fits its buffer, and on success leave
// exactly the bytes behind the reply queued. A reply that goes on without end is refused
// once it passes the reply bound, and an HTTP status that is not three digits (or not 2xx)
// is refused. The fuzz target and the corpus replay test both check these.
//
// Input: byte 0 chooses the dialect (HTTP, SOCKS4, SOCKS5, telnet), whether credentials are
// set and whether the target is a name or a dotted address; the rest is the proxy's reply.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/socket/proxy_feed.h"
#include "tsock.h"

namespace zelto::test {

struct ProxyReplyRun {
    int result = -1;
    long queued = 0;          // bytes left in the queue at the end
    std::string rest;         // those bytes and the ones that had not arrived yet: what
                              // the caller reads after the negotiation
    std::string error;        // proxyError
    bool errorBounded = true; // proxyError ends inside its buffer
    long total = 0;           // bytes fed, filler included
};

// Runs one negotiation over a socket pair, feeding the reply in arrivals of step bytes (0:
// all at once) as the connect loop does. After each arrival the negotiator is called again
// while it moves on to a new state without needing new bytes, as the connect loop would call
// it on the next bytes. With endless, a negotiation still waiting after the reply gets
// header-like filler lines in arrivals of 512 bytes until it ends (or far past the bound).
inline ProxyReplyRun run_proxy_reply(int type, bool creds, bool name, const uint8_t* data, size_t size, size_t step,
                                     bool endless = false) {
    ProxyReplyRun run;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return run;
    {
        TSOCK t;
        t.SetTOut(1);
        t.SetProxy(type, "proxy.test", 1080, creds ? "user" : "", creds ? "secret" : "", "", 1, 0,
                   "connect %host %port\\n");
        t.fd = sv[0];
        t.proxyState = 0;
        const char* host = name ? "dest.example" : "10.1.2.3";
        int (TSOCK::*neg)(const char*, unsigned short) = type == TSOCK_PROXY_HTTP     ? &TSOCK::proxy_http
                                                         : type == TSOCK_PROXY_SOCKS4 ? &TSOCK::proxy_socks4
                                                         : type == TSOCK_PROXY_SOCKS5 ? &TSOCK::proxy_socks5
                                                                                      : &TSOCK::proxy_telnet;
        run.result = (t.*neg)(host, 389) == 0 ? -1 : 1;
        char sink[4096];
        size_t pos = 0;
        // One arrival, then the calls that need no new bytes.
        auto arrive = [&](const uint8_t* bytes, size_t n) {
            int before = t.proxyState;
            run.result = zelto::net::proxy_feed(t, neg, host, 389, bytes, static_cast<long>(n), run.total);
            for (int round = 0; round < 3 && run.result == -1 && t.proxyState != before; ++round) {
                before = t.proxyState;
                run.result = zelto::net::proxy_feed(t, neg, host, 389, nullptr, 0, run.total);
            }
            while (::recv(sv[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
        };
        while (run.result == -1 && pos < size) {
            const size_t n = step == 0 ? size : std::min(step, size - pos);
            arrive(data + pos, n);
            pos += n;
        }
        if (endless) {
            std::string filler;
            while (filler.size() < 512) filler += "X-Pad: 0123456789abcdef\r\n";
            filler.resize(512);
            while (run.result == -1 && run.total <= 2 * zelto::net::kProxyReplyMax)
                arrive(reinterpret_cast<const uint8_t*>(filler.data()), filler.size());
            pos = size;
        }
        run.queued = t.readQueue.size;
        run.rest.resize(static_cast<size_t>(run.queued));
        bufchain_fetch(&t.readQueue, &run.rest[0], run.queued);
        run.rest.append(reinterpret_cast<const char*>(data) + pos, size - pos);
        if (t.proxyError) {
            run.errorBounded = std::memchr(t.proxyError, 0, TSOCK_PROXY_ERROR_SIZE) != nullptr;
            if (run.errorBounded) run.error = t.proxyError;
        }
        long sum = 0;
        for (const bufchain_granule* b = t.readQueue.head; b; b = b->next) sum += b->bufend - b->bufpos;
        if (sum != t.readQueue.size) run.errorBounded = false;
        t.fd = -1;  // the pair is closed below
    }
    ::close(sv[0]);
    ::close(sv[1]);
    return run;
}

// The verdict of a reply's HTTP status line, worked out on its own: 1 (refused) for a status
// that is not three digits standing alone or not 2xx, 0 for a 2xx status, -1 when the line
// does not decide (not yet whole, or not of the form "HTTP/<digits>.<digits> <digit>...").
inline int http_status_verdict(const uint8_t* reply, size_t n) {
    const int e = tsock_get_line_end(reinterpret_cast<const char*>(reply), static_cast<int>(std::min<size_t>(n, 1 << 30)));
    if (e < 0) return -1;
    const size_t end = static_cast<size_t>(e);
    auto digit = [&](size_t i) { return i < end && reply[i] >= '0' && reply[i] <= '9'; };
    size_t i = 5;
    if (end < 5 || std::memcmp(reply, "HTTP/", 5) != 0 || !digit(i)) return -1;
    while (digit(i)) ++i;
    if (i >= end || reply[i] != '.' || !digit(++i)) return -1;
    while (digit(i)) ++i;
    if (i >= end || reply[i] != ' ') return -1;
    while (i < end && reply[i] == ' ') ++i;
    if (!digit(i)) return -1;
    const size_t status = i;
    while (digit(i)) ++i;
    const bool alone = i < end && (reply[i] == ' ' || reply[i] == '\t' || reply[i] == '\r' || reply[i] == '\n');
    return i - status == 3 && alone && reply[status] == '2' ? 0 : 1;
}

inline bool proxy_reply_properties(const uint8_t* data, size_t size) {
    if (size < 1) return true;
    const int type = 1 + data[0] % 4;
    const bool creds = data[0] & 4;
    const bool name = data[0] & 8;
    const uint8_t* reply = data + 1;
    const size_t n = size - 1;
    const ProxyReplyRun whole = run_proxy_reply(type, creds, name, reply, n, 0);
    const ProxyReplyRun bytes = run_proxy_reply(type, creds, name, reply, n, 1);
    const ProxyReplyRun chunks = run_proxy_reply(type, creds, name, reply, n, 5);
    for (const ProxyReplyRun* r : {&whole, &bytes, &chunks}) {
        if (r->result < -1 || r->result > 1 || !r->errorBounded) return false;
        if (r->queued < 0 || static_cast<size_t>(r->queued) > n || r->rest.size() > n) return false;
        if (r->result == 1 && r->error.compare(0, 13, "Proxy error: ") != 0) return false;
        // What is left is the end of what came: nothing is invented or reordered.
        if (r->rest != std::string(reinterpret_cast<const char*>(reply) + (n - r->rest.size()), r->rest.size()))
            return false;
    }
    // However the reply is split, the verdict and what stays for the caller are the same.
    for (const ProxyReplyRun* r : {&bytes, &chunks})
        if (r->result != whole.result || r->rest != whole.rest || r->error != whole.error) return false;
    // No negotiation waits past the reply bound; one that ended within the reply ends the
    // same way whatever follows.
    const ProxyReplyRun endless = run_proxy_reply(type, creds, name, reply, n, 512, true);
    if (endless.result == -1) return false;
    if (whole.result != -1 && (endless.result != whole.result || endless.error != whole.error)) return false;
    if (whole.result == -1 && endless.result == 1 && endless.total <= zelto::net::kProxyReplyMax &&
        endless.error == "Proxy error: reply too long")
        return false;  // refused as too long before it was
    // The status line decides an HTTP negotiation as its three digits say.
    if (type == TSOCK_PROXY_HTTP) {
        const int verdict = http_status_verdict(reply, n);
        if (verdict == 1 && whole.result != 1) return false;
        if (verdict == 0 && whole.result == 1) return false;
    }
    return true;
}

}  // namespace zelto::test
