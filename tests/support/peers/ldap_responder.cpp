/*
 * Runs the scripted LDAP peer on one background thread. run accepts one connection at a time and
 * hands it to serve. serve reads each request with readRequest, records it, and under the mutex
 * picks what to send: the StartTLS success, the next script reply or the endless tail. It then
 * writes outside the lock. The setters called from the test thread change the same locked state,
 * so a change takes effect at the next request. reset bumps a generation that makes an older
 * connection end at its next request.
 */
#include "support/peers/ldap_responder.h"

#include <algorithm>
#include <chrono>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/peers/loopback.h"
#include "support/peers/started_thread.h"

namespace zelto::test {
namespace {

// One connection: its descriptor, and its TLS once started.
struct Conn {
    int fd;
    std::unique_ptr<LdapLink> tls;

    // Once TLS has started, every byte goes through the link and never the raw descriptor, since
    // the link may already hold data. send uses MSG_NOSIGNAL, so a closed client gives an error
    // instead of SIGPIPE.
    long read(uint8_t* p, size_t n) { return tls ? tls->read(p, n) : static_cast<long>(::read(fd, p, n)); }
    long write(const uint8_t* p, size_t n) {
        return tls ? tls->write(p, n) : static_cast<long>(::send(fd, p, n, MSG_NOSIGNAL));
    }
    bool buffered() const { return tls && tls->buffered(); }
};

// Reads exactly n bytes; false when the peer closed, the responder stops or (idleMs above
// 0) nothing arrives for idleMs.
bool readFull(Conn& c, uint8_t* p, size_t n, const std::atomic<bool>& stop, int idleMs) {
    int idle = 0;
    while (n) {
        // Bytes the TLS link already took off the descriptor would not wake poll, so they are read
        // without waiting.
        if (!c.buffered()) {
            pollfd pfd{c.fd, POLLIN, 0};
            const int wait = idleMs > 0 ? std::min(idleMs, 100) : 100;
            const int pr = poll(&pfd, 1, wait);
            if (stop) return false;
            if (pr <= 0) {
                // Idle time adds up in poll slices: with idleMs 250 each wait is 100, and the
                // third empty poll brings it to 300, which ends the read; any data resets it.
                if (idleMs > 0 && (idle += wait) >= idleMs) return false;
                continue;
            }
        }
        idle = 0;
        const long r = c.read(p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool writeFull(Conn& c, const Bytes& b) {
    size_t off = 0;
    while (off < b.size()) {
        const long w = c.write(b.data() + off, b.size() - off);
        if (w <= 0) return false;
        off += static_cast<size_t>(w);
    }
    return true;
}

// Writes b one byte every ms milliseconds; false when the peer closed or the responder stops.
bool dripFull(Conn& c, const Bytes& b, int ms, const std::atomic<bool>& stop) {
    const int fd = c.fd;
    for (size_t off = 0; off < b.size(); ++off) {
        if (c.write(b.data() + off, 1) != 1) return false;
        // The pause is taken in 20 ms polls and skipped after the final byte; a readable socket
        // whose peek returns 0 bytes means the client closed.
        for (int waited = 0; waited < ms && off + 1 < b.size(); waited += 20) {
            if (stop) return false;
            // A closed connection reads as the end of input: no more pauses for it.
            pollfd pfd{fd, POLLIN, 0};
            uint8_t probe = 0;
            if (poll(&pfd, 1, 20) > 0 && ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return false;
        }
    }
    return true;
}

// One request element (definite lengths only, as the client sends).
bool readRequest(Conn& c, LdapRequest& req, const std::atomic<bool>& stop, int idleMs) {
    uint8_t head[2];
    if (!readFull(c, head, 2, stop, idleMs)) return false;
    req.der.assign(head, head + 2);
    size_t len = head[1];
    if (head[1] & 0x80) {
        const size_t k = head[1] & 0x7F;
        // The long form takes 1 to 4 length octets: 30 82 01 2C gives 300 content bytes, which are
        // read into der after the header.
        if (k == 0 || k > 4) return false;
        uint8_t octets[4];
        if (!readFull(c, octets, k, stop, idleMs)) return false;
        req.der.insert(req.der.end(), octets, octets + k);
        len = 0;
        for (size_t i = 0; i < k; ++i) len = (len << 8) | octets[i];
    }
    const size_t at = req.der.size();
    req.der.resize(at + len);
    if (len && !readFull(c, req.der.data() + at, len, stop, idleMs)) return false;
    // messageID: the first element of the SEQUENCE, an INTEGER of short length.
    if (len >= 3 && req.der[at] == 0x02 && req.der[at + 1] <= 4 && at + 2 + req.der[at + 1] < req.der.size()) {
        long id = 0;
        for (int i = 0; i < req.der[at + 1]; ++i) id = (id << 8) | req.der[at + 2 + static_cast<size_t>(i)];
        req.msgId = id;
        req.op = req.der[at + 2 + req.der[at + 1]];
    }
    return true;
}

bool isStartTls(const LdapRequest& req) {
    static const std::string oid = "1.3.6.1.4.1.1466.20037";
    // 0x77 is the extendedReq tag; the OID is matched as its dotted text anywhere in the message.
    return req.op == 0x77 && std::search(req.der.begin(), req.der.end(), oid.begin(), oid.end()) != req.der.end();
}

}  // namespace

LdapResponder::LdapResponder(std::vector<LdapReply> script, bool closeWhenUsedUp, int idleMs)
    : closeWhenUsedUp_(closeWhenUsedUp), idleMs_(idleMs), script_(std::move(script)) {
    listenFd_ = listen_loopback(&port_);
    if (listenFd_ >= 0) thread_ = started_thread([this] { run(); });
}

LdapResponder::~LdapResponder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
}

std::vector<LdapRequest> LdapResponder::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

void LdapResponder::add(LdapReply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    script_.push_back(std::move(reply));
}

void LdapResponder::reset(std::vector<LdapReply> script) {
    std::lock_guard<std::mutex> lock(mu_);
    script_ = std::move(script);
    next_ = 0;
    requests_.clear();
    ++generation_;
}

void LdapResponder::endless(LdapReply more, int pauseMs) {
    std::lock_guard<std::mutex> lock(mu_);
    endless_ = std::move(more);
    endlessPauseMs_ = pauseMs;
}

void LdapResponder::drip(int ms, size_t first) {
    std::lock_guard<std::mutex> lock(mu_);
    dripMs_ = ms;
    dripFirst_ = first;
}

void LdapResponder::tls(LdapTls mode, LdapTlsAccept accept) {
    std::lock_guard<std::mutex> lock(mu_);
    tlsMode_ = mode;
    tlsAccept_ = std::move(accept);
}

void LdapResponder::behind_start_tls(LdapReply extra) {
    std::lock_guard<std::mutex> lock(mu_);
    behindStartTls_ = std::move(extra);
}

void LdapResponder::drop() {
    std::lock_guard<std::mutex> lock(mu_);
    // shutdown rather than close: run still owns and closes the descriptor, and the blocked read
    // in serve sees the end.
    if (openFd_ >= 0) ::shutdown(openFd_, SHUT_RDWR);
}

void LdapResponder::run() {
    while (!stop_) {
        pollfd pfd{listenFd_, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0) continue;
        const int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Published under the lock so that drop can reach the connection while serve runs
            // without holding it.
            openFd_ = fd;
        }
        serve(fd);
        {
            std::lock_guard<std::mutex> lock(mu_);
            openFd_ = -1;
        }
        close(fd);
    }
}

void LdapResponder::serve(int fd) {
    unsigned generation;
    int connection;
    Conn c{fd, nullptr};
    LdapTlsAccept ldaps;
    {
        std::lock_guard<std::mutex> lock(mu_);
        generation = generation_;
        connection = ++connections_;
        if (tlsMode_ == LdapTls::Ldaps) ldaps = tlsAccept_;
    }
    // The ldaps accept is copied under the lock and run outside it; a failed handshake closes the
    // connection before any request.
    if (ldaps && !(c.tls = ldaps(fd))) return;
    for (;;) {
        LdapRequest req;
        if (!readRequest(c, req, stop_, idleMs_)) return;
        req.connection = connection;
        req.tls = c.tls != nullptr;
        LdapReply reply, more;
        int pauseMs = 0;
        bool last = false;
        int dripMs = 0;
        LdapTlsAccept startTls;
        LdapReply behind;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // After reset this connection is stale: it returns without recording the request.
            if (generation != generation_) return;
            requests_.push_back(req);
            // Unbind (0x42) and abandon (0x50) are recorded but consume no script entry and get no
            // reply.
            if (req.op == 0x42 || req.op == 0x50) continue;
            if (!c.tls && tlsMode_ == LdapTls::StartTls && tlsAccept_ && isStartTls(req)) {
                startTls = tlsAccept_;
                behind = behindStartTls_;
            } else {
                // A used-up script ends the connection at this request, which stays recorded.
                if (next_ >= script_.size()) return;
                if (dripMs_ > 0 && next_ >= dripFirst_) dripMs = dripMs_;
                reply = script_[next_++];
                // The endless tail and its pause are taken only with the reply that uses up the
                // script.
                last = next_ >= script_.size();
                if (last) {
                    more = endless_;
                    pauseMs = endlessPauseMs_;
                }
            }
        }
        if (startTls) {
            Bytes success = ldap_message(req.msgId, ldap_result(0x78, 0));
            // The extra bytes share one write with the success, all in clear, before the handshake
            // on the same descriptor starts.
            if (behind) success = cat({success, behind(req)});
            if (!writeFull(c, success) || !(c.tls = startTls(fd))) return;
            continue;
        }
        const Bytes out = reply(req);
        // An empty reply ends the connection, as does a failed write.
        if (out.empty() || !(dripMs ? dripFull(c, out, dripMs, stop_) : writeFull(c, out))) return;
        if (more) {
            while (!stop_) {
                if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                if (!writeFull(c, more(req))) return;
            }
            return;
        }
        if (last && closeWhenUsedUp_) return;
    }
}

Bytes ber_int(long value, uint8_t tag) {
    Bytes content;
    unsigned long v = static_cast<unsigned long>(value);
    // Octets are taken from the 8-octet value. Sign-repeating octets are dropped: a leading 0x00
    // before a clear top bit, or a leading 0xFF before a set one. So 128 keeps 00 80, -1 shrinks
    // to FF and 0 to 00.
    int n = 8;
    // Drop leading octets that only repeat the sign.
    while (n > 1) {
        const uint8_t top = static_cast<uint8_t>(v >> (8 * (n - 1)));
        const uint8_t next = static_cast<uint8_t>(v >> (8 * (n - 2)));
        if ((top == 0x00 && !(next & 0x80)) || (top == 0xFF && (next & 0x80)))
            --n;
        else
            break;
    }
    for (int i = n - 1; i >= 0; --i) content.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return tlv(tag, content);
}

Bytes ldap_message(long msgId, const Bytes& op, const Bytes& controls) {
    return tlv(0x30, cat({ber_int(msgId), op, controls}));
}

Bytes ldap_result(uint8_t tag, long code, const std::string& matchedDn, const std::string& diag, const Bytes& extra) {
    return tlv(tag, cat({ber_int(code, 0x0A), tlv(0x04, text(matchedDn)), tlv(0x04, text(diag)), extra}));
}

LdapReply reply_bind(long code, const std::string& diag) {
    // The 0x61 bindResponse carries the id of whichever request it answers, so the same reply fits
    // any bind.
    return [code, diag](const LdapRequest& r) { return ldap_message(r.msgId, ldap_result(0x61, code, "", diag)); };
}

LdapReply reply_bytes(Bytes bytes) {
    return [bytes](const LdapRequest&) { return bytes; };
}

}  // namespace zelto::test
