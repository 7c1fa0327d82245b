// What must hold for any bytes a proxy sends back: the negotiators answer -1, 0 or 1 only,
// never read past what is queued, give the same verdict however the bytes are split into
// arrivals, fail with a "Proxy error: " text that fits its buffer, and on success leave
// exactly the bytes behind the reply queued. The fuzz target and the corpus replay test
// both check these.
//
// Input: byte 0 chooses the dialect (HTTP, SOCKS4, SOCKS5, telnet), whether credentials are
// set and whether the target is a name or a dotted address; the rest is the proxy's reply.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tsock.h"

namespace zelto::test {

struct ProxyReplyRun {
    int result = -1;
    long queued = 0;          // bytes left in the queue at the end
    std::string rest;         // those bytes and the ones that had not arrived yet: what
                              // the caller reads after the negotiation
    std::string error;        // proxyError
    bool errorBounded = true; // proxyError ends inside its buffer
};

// Runs one negotiation over a socket pair, feeding the reply in arrivals of step bytes (0:
// all at once). After each arrival the negotiator is called again while it moves on to a
// new state without needing new bytes, as the connect loop would call it on the next bytes.
inline ProxyReplyRun run_proxy_reply(int type, bool creds, bool name, const uint8_t* data, size_t size, size_t step) {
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
        while (run.result == -1 && pos < size) {
            const size_t n = step == 0 ? size : std::min(step, size - pos);
            bufchain_add(&t.readQueue, data + pos, static_cast<long>(n));
            pos += n;
            for (int round = 0; round < 4; ++round) {
                const int before = t.proxyState;
                run.result = (t.*neg)(host, 389);
                if (run.result != -1 || t.proxyState == before) break;
            }
            while (::recv(sv[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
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
    return true;
}

}  // namespace zelto::test
