// Proxy negotiation of TSOCK: the tunnel through an HTTP CONNECT, SOCKS4/4a, SOCKS5 or
// telnet proxy, and the exclude list of hosts reached directly.
#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/asn1/byte_reader.h"
#include "foundation/dn/dn_resolver.h"
#include "net/socket/bufchain_scan.h"
#include "net/socket/proxy_feed.h"
#include "net/socket/proxy_text.h"
#include "foundation/runtime/secure_wipe.h"
#include "net/socket/tsock_engine.h"
#include "textutil.h"
#include "tsock.h"

namespace {

// The most one read of the proxy's reply asks for.
constexpr long kProxyReadMax = 16384;

// Where the reply's line scan of a socket may start in the call proxy_feed makes: the bytes
// before it were looked at by the calls before, which found no line end to act on there.
// Each call thus looks only at what came since the last one; a call made otherwise scans
// from the start. A socket serves one thread at a time.
thread_local const TSOCK* g_scanSock = nullptr;
thread_local long g_scanFrom = 0;

class ScanFrom {
public:
    ScanFrom(const TSOCK& t, long from) {
        g_scanSock = &t;
        g_scanFrom = from;
    }
    ~ScanFrom() { g_scanSock = nullptr; }
    ScanFrom(const ScanFrom&) = delete;
    ScanFrom& operator=(const ScanFrom&) = delete;
    static long of(const TSOCK& t) { return g_scanSock == &t ? g_scanFrom : 0; }
};

void set_error(char* out, const char* fmt, const char* text = "") {
    if (out) std::snprintf(out, TSOCK_PROXY_ERROR_SIZE, fmt, text);
}

bool write_all(TSOCK& t, const void* data, size_t n) {
    return t.WriteData(static_cast<const unsigned char*>(data), static_cast<long>(n)) == 0;
}
bool write_text(TSOCK& t, const std::string& s) { return write_all(t, s.data(), s.size()); }

// A decimal number with an optional sign, as "%i" reads one from a status line.
bool scan_int(zelto::ByteReader& r) {
    uint8_t c = 0;
    while (r.peek_u8(c) && std::isspace(c)) r.skip(1);
    if (r.peek_u8(c) && (c == '+' || c == '-')) r.skip(1);
    size_t digits = 0;
    while (r.peek_u8(c) && c >= '0' && c <= '9') {
        r.skip(1);
        ++digits;
    }
    return digits > 0;
}

bool scan_literal(zelto::ByteReader& r, const char* lit) {
    const size_t n = std::strlen(lit);
    const uint8_t* p = nullptr;
    return r.bytes(n, p) && std::memcmp(p, lit, n) == 0;
}

// A status is three digits standing alone ("20" and "2000" are none).
bool three_digit_status(const unsigned char* p, size_t n) {
    if (n < 3) return false;
    for (size_t i = 0; i < 3; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return n == 3 || p[3] == ' ' || p[3] == '\t' || p[3] == '\r' || p[3] == '\n';
}

// "HTTP/<major>.<minor> " at the start of line: the offset of the status behind it.
bool scan_status_line(const unsigned char* line, size_t n, size_t& statusAt) {
    zelto::ByteReader r(line, n);
    if (!scan_literal(r, "HTTP/") || !scan_int(r) || !scan_literal(r, ".") || !scan_int(r)) return false;
    uint8_t c = 0;
    while (r.peek_u8(c) && std::isspace(c)) r.skip(1);
    statusAt = r.position();
    return true;
}

// A host that a request line or a command template can carry as it is.
bool plain_host(const char* host) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(host); *p; ++p)
        if (*p < 0x21 || *p == 0x7f || *p == '/') return false;
    return *host != '\0';
}

bool excl_separator(char c) { return c == ';' || c == ',' || std::isspace(static_cast<unsigned char>(c)); }
bool excl_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '*';
}

bool ends_with_ci(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && ::strcasecmp(text.c_str() + text.size() - tail.size(), tail.c_str()) == 0;
}
bool starts_with_ci(const std::string& text, const std::string& head) {
    return text.size() >= head.size() && ::strncasecmp(text.c_str(), head.c_str(), head.size()) == 0;
}

// One exclude entry against one text. An entry without "*" matches every text that starts
// with it, so "10.0.0.1" also covers 10.0.0.15.
bool entry_matches(const std::string& entry, const std::string& text) {
    if (entry[0] == '*') return ends_with_ci(text, entry.substr(1));
    if (entry.back() == '*') return starts_with_ci(text, entry.substr(0, entry.size() - 1));
    return starts_with_ci(text, entry);
}

// The first two queued bytes of a reply; false while fewer are queued.
bool first_two(const bufchain_tag& q, uint8_t& a, uint8_t& b) {
    unsigned char head[2];
    if (q.size < 2) return false;
    bufchain_fetch(&q, head, 2);
    zelto::ByteReader r(head, 2);
    return r.u8(a) && r.u8(b);
}

const char* socks5_reply_text(int code) {
    static const char* const kTexts[] = {"General SOCKS server failure", "Connection not allowed by ruleset",
                                         "Network unreachable",          "Host unreachable",
                                         "Connection refused",           "TTL expired",
                                         "Command not supported",        "Address type not supported"};
    return code >= 1 && code <= 8 ? kTexts[code - 1] : nullptr;
}

}  // namespace

int zelto::net::proxy_feed(TSOCK& t, ProxyNegotiator negotiate, const char* host, unsigned short port,
                           const unsigned char* bytes, long n, long& total) {
    // The last byte already queued may be an LF whose line waits for the byte after it.
    const ScanFrom scan(t, std::max(0L, t.readQueue.size - 1));
    if (n > 0 && bufchain_add(&t.readQueue, bytes, n) != 0) {
        set_error(t.proxyError, "Proxy error: out of memory");
        return 1;
    }
    total += n > 0 ? n : 0;
    const int r = (t.*negotiate)(host, port);
    // A proxy that never ends its reply (endless header lines, a line without end) is cut
    // off: only the reply's own bytes count, not what follows a finished reply.
    if (r == -1 && total > kProxyReplyMax) {
        set_error(t.proxyError, "Proxy error: reply too long");
        return 1;
    }
    return r;
}

bool TSOCK::is_exclude(const char* host) {
    if (!host || !proxy) return false;
    if (!proxy->loop && (std::strcmp(host, "localhost") == 0 || std::strcmp(host, "127.0.0.1") == 0)) return true;
    if (!proxy->exclude[0]) return false;
    std::string address;
    in_addr a;
    if (!tsock_is_ip(host) && zelto::dn::first_ipv4(host, a)) {
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &a, text, sizeof text);
        address = text;
    }
    const std::string name = host;
    const char* p = proxy->exclude;
    const char* end = p + strnlen(p, TSOCK_PROXY_EXCLUDE_SIZE);
    while (p < end) {
        while (p < end && excl_separator(*p)) ++p;
        const char* start = p;
        while (p < end && excl_char(*p)) ++p;
        if (p > start) {
            const std::string entry(start, p);
            if ((!address.empty() && entry_matches(entry, address)) || entry_matches(entry, name)) return true;
        }
        while (p < end && !excl_separator(*p)) ++p;
    }
    return false;
}

int TSOCK::ConnectFromProxy(const char* host, unsigned short port, int timeoutSec) {
    if (!proxy) return TSOCK_ERR_PROXY_TYPE;
    inProxy = 1;
    int rc = Connect(proxy->host, static_cast<unsigned short>(proxy->port), timeoutSec);
    inProxy = 0;
    if (rc != 0) return rc;
    // One clock for the whole negotiation, started once the proxy is reached (the connect
    // has its own bound): the time-out is the longest wait for the proxy's next bytes, and
    // a proxy that drips its reply falls behind the floor rate.
    auto clock = zelto::net::TransferClock::by_progress(zelto::net::seconds_ms(timeoutSec > 0 ? timeoutSec : timeOut));
    proxyState = 0;
    if (proxyError) proxyError[0] = '\0';

    std::string target = host ? host : "";
    if (!proxy->remoteDns && !tsock_is_ip(target.c_str())) {
        in_addr a;
        if (zelto::dn::first_ipv4(target.c_str(), a)) {
            char text[INET_ADDRSTRLEN] = "";
            ::inet_ntop(AF_INET, &a, text, sizeof text);
            target = text;
        }
    }
    zelto::net::ProxyNegotiator negotiate = nullptr;
    switch (proxy->type) {
    case TSOCK_PROXY_HTTP: negotiate = &TSOCK::proxy_http; break;
    case TSOCK_PROXY_SOCKS4: negotiate = &TSOCK::proxy_socks4; break;
    case TSOCK_PROXY_SOCKS5: negotiate = &TSOCK::proxy_socks5; break;
    case TSOCK_PROXY_TELNET: negotiate = &TSOCK::proxy_telnet; break;
    default: Disconnect(); return TSOCK_ERR_PROXY_TYPE;
    }
    // Requests that cannot carry the target as it is are not sent: a blank, a control
    // character or "/" would change the request line or the telnet command, a SOCKS5
    // name has a one-byte length, and an empty telnet template would send nothing and
    // take the proxy's banner for a tunnel.
    const bool textual = proxy->type == TSOCK_PROXY_HTTP || proxy->type == TSOCK_PROXY_TELNET;
    if ((textual && !plain_host(target.c_str())) || target.empty() ||
        (proxy->type == TSOCK_PROXY_SOCKS5 && target.size() > 255) ||
        (proxy->type == TSOCK_PROXY_TELNET && !proxy->telnetCommand[0])) {
        Disconnect();
        return TSOCK_ERR_PROXY_REQUEST;
    }
    const char* h = target.c_str();
    // A negotiator that fails without a text could not write its request.
    auto failure = [this]() {
        const int code = isAborted() ? TSOCK_ERR_ABORTED
                         : (proxyError && proxyError[0]) ? TSOCK_ERR_PROXY_REPLY
                                                         : TSOCK_ERR_PROXY_REQUEST;
        bufchain_clear(&readQueue);
        Disconnect();
        return code;
    };
    if ((this->*negotiate)(h, port) != 0) return failure();
    long total = 0;
    std::vector<unsigned char> buf(static_cast<size_t>(kProxyReadMax));
    for (;;) {
        // The clock is looked at before every read, also while bytes keep coming; a read asks
        // for no more than one byte past the reply's bound, and what follows a finished reply
        // stays queued for the server's protocol.
        if (clock.passed()) {
            bufchain_clear(&readQueue);
            Disconnect();
            return lastCode = TSOCK_ERR_TIMEOUT;
        }
        long n = std::min(kProxyReadMax, zelto::net::kProxyReplyMax + 1 - total);
        rc = zelto::net::tsock_read_until(*this, buf.data(), &n, 0, clock);
        if (rc != 0) {
            bufchain_clear(&readQueue);
            return rc;
        }
        const int r = zelto::net::proxy_feed(*this, negotiate, h, port, buf.data(), n, total);
        if (r == -1) continue;
        if (r == 1) return failure();
        // A telnet proxy's answer has no end the negotiation could see: it is dropped. The
        // other dialects consumed exactly their reply; what follows is the server's.
        if (proxy->type == TSOCK_PROXY_TELNET) bufchain_clear(&readQueue);
        return 0;
    }
}

int TSOCK::proxy_http(const char* host, unsigned short port) {
    if (proxyState == 0) {
        // Built whole, so a long host name is never cut into the lines after it.
        const std::string target = std::string(host) + ":" + std::to_string(port);
        if (!write_text(*this, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n")) return 1;
        if (proxy->user[0] || proxy->pass[0]) {
            // Every text that holds the credentials is wiped when it goes.
            zelto::SecretString cred(proxy->user);
            cred += ':';
            cred += proxy->pass;
            zelto::SecretString b64((cred.size() + 2) / 3 * 4 + 1, '\0');
            Bin2Base(reinterpret_cast<const unsigned char*>(cred.data()), static_cast<long>(cred.size()),
                     reinterpret_cast<unsigned char*>(&b64[0]), nullptr);
            zelto::SecretString header("Proxy-Authorization: Basic ");
            header += b64.c_str();
            header += "\r\n";
            if (!write_all(*this, header.data(), header.size())) return 1;
        }
        if (!write_text(*this, "\r\n")) return 1;
        proxyState = 1;
        return 0;
    }
    long from = ScanFrom::of(*this);
    if (proxyState == 1) {
        const long e = zelto::net::bufchain_find_header_end(&readQueue, from);
        if (e < 0) return -1;
        // Only the status line is copied, to be read through a bounded reader.
        std::vector<unsigned char> line(static_cast<size_t>(e));
        bufchain_fetch(&readQueue, line.data(), e);
        size_t statusAt = 0;
        if (!scan_status_line(line.data(), line.size(), statusAt)) {
            set_error(proxyError, "Proxy error: HTTP response was absent");
            return 1;
        }
        bufchain_consume(&readQueue, e);
        if (statusAt >= line.size() || !three_digit_status(line.data() + statusAt, line.size() - statusAt) ||
            line[statusAt] != '2') {
            size_t end = line.size();
            while (end > statusAt && (line[end - 1] == '\r' || line[end - 1] == '\n')) --end;
            const std::string statusText(line.begin() + static_cast<long>(std::min(statusAt, end)),
                                         line.begin() + static_cast<long>(end));
            set_error(proxyError, "Proxy error: %s", statusText.c_str());
            return 1;
        }
        proxyState = 2;
        from = 0;
    }
    if (proxyState == 2) {
        for (;;) {
            const long e = zelto::net::bufchain_find_header_end(&readQueue, from);
            if (e < 0) return -1;
            bufchain_consume(&readQueue, e);
            from = 0;
            // The empty line ends the reply; a bare LF counts as one too, rather than leaving
            // the negotiation waiting for bytes that will not come.
            if (e <= 2) return 0;
        }
    }
    set_error(proxyError, "Proxy error: unexpected proxy error");
    return 1;
}

int TSOCK::proxy_socks4(const char* host, unsigned short port) {
    if (proxyState == 0) {
        in_addr a;
        const bool dotted = tsock_is_ip(host) && ::inet_pton(AF_INET, host, &a) == 1;
        std::vector<unsigned char> m = {4, 1, static_cast<unsigned char>(port >> 8),
                                        static_cast<unsigned char>(port & 0xff)};
        if (dotted) {
            const auto* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
            m.insert(m.end(), b, b + 4);
        } else {
            m.insert(m.end(), {0, 0, 0, 1});
        }
        m.insert(m.end(), proxy->user, proxy->user + strnlen(proxy->user, TSOCK_PROXY_USER_SIZE));
        m.push_back(0);
        if (!dotted) {
            m.insert(m.end(), host, host + std::strlen(host));
            m.push_back(0);
        }
        if (!write_all(*this, m.data(), m.size())) return 1;
        proxyState = 1;
        return 0;
    }
    if (proxyState == 1) {
        uint8_t version = 0, code = 0;
        if (readQueue.size < 8 || !first_two(readQueue, version, code)) return -1;
        if (version != 0) {
            set_error(proxyError, "Proxy error: SOCKS proxy responded with unexpected reply code version");
            return 1;
        }
        if (code == 90) {
            bufchain_consume(&readQueue, 8);
            return 0;
        }
        set_error(proxyError, code == 92   ? "Proxy error: SOCKS server wanted IDENTD on client"
                              : code == 93 ? "Proxy error: Username and IDENTD on client don't agree"
                                           : "Proxy error: Error while communicating with proxy");
        return 1;
    }
    set_error(proxyError, "Proxy error: unexpected proxy error");
    return 1;
}

int TSOCK::proxy_socks5(const char* host, unsigned short port) {
    const bool withAuth = proxy->user[0] || proxy->pass[0];
    if (proxyState == 0) {
        static const unsigned char kPlain[] = {5, 1, 0};
        static const unsigned char kAuth[] = {5, 2, 0, 2};
        const bool ok = withAuth ? write_all(*this, kAuth, sizeof kAuth) : write_all(*this, kPlain, sizeof kPlain);
        if (!ok) return 1;
        proxyState = 1;
        return 0;
    }
    unsigned char head[5];
    if (proxyState == 1) {
        uint8_t version = 0, method = 0;
        if (!first_two(readQueue, version, method)) return -1;
        if (version != 5) {
            set_error(proxyError, "Proxy error: SOCKS proxy returned unexpected version");
            return 1;
        }
        if (method > 3) {
            set_error(proxyError, "Proxy error: SOCKS proxy did not accept our authentication");
            return 1;
        }
        static const int kNextState[] = {2, 4, 5, 6};
        proxyState = kNextState[method];
        bufchain_consume(&readQueue, 2);
    }
    if (proxyState == 7) {
        uint8_t version = 0, verdict = 0;
        if (!first_two(readQueue, version, verdict)) return -1;
        if (version != 1) {
            set_error(proxyError, "Proxy error: SOCKS password subnegotiation contained wrong version number");
            return 1;
        }
        if (verdict != 0) {
            set_error(proxyError, "Proxy error: SOCKS proxy refused password authentication");
            return 1;
        }
        bufchain_consume(&readQueue, 2);
        proxyState = 2;
    }
    if (proxyState == 2) {
        in_addr a;
        std::vector<unsigned char> m = {5, 1, 0};
        if (tsock_is_ip(host) && ::inet_pton(AF_INET, host, &a) == 1) {
            m.push_back(1);
            const auto* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
            m.insert(m.end(), b, b + 4);
        } else {
            const size_t n = std::strlen(host);
            if (n > 255) {
                set_error(proxyError, "Proxy error: host name too long for SOCKS5");
                return 1;
            }
            m.push_back(3);
            m.push_back(static_cast<unsigned char>(n));
            m.insert(m.end(), host, host + n);
        }
        m.push_back(static_cast<unsigned char>(port >> 8));
        m.push_back(static_cast<unsigned char>(port & 0xff));
        if (!write_all(*this, m.data(), m.size())) return 1;
        proxyState = 3;
        return -1;
    }
    if (proxyState == 4) {
        set_error(proxyError, "Proxy error: We don't support GSSAPI authentication");
        return 1;
    }
    if (proxyState == 5) {
        if (!withAuth) {
            set_error(proxyError,
                      "Proxy error: Server chose username/password authentication but we didn't offer it!");
            return 1;
        }
        // An empty field travels as its one zero byte. The message carries the password: it
        // is wiped when it goes.
        const size_t u = std::max<size_t>(1, strnlen(proxy->user, 128));
        const size_t p = std::max<size_t>(1, strnlen(proxy->pass, 128));
        zelto::SecretString m(1, '\1');
        m += static_cast<char>(u);
        m.append(proxy->user, u);
        m += static_cast<char>(p);
        m.append(proxy->pass, p);
        if (!write_all(*this, m.data(), m.size())) return 1;
        proxyState = 7;
        return -1;
    }
    if (proxyState == 6) {
        set_error(proxyError, "Proxy error: Trying to handle a SOCKS5 CHAP request in telnet-only build");
        return 1;
    }
    if (proxyState == 3) {
        if (readQueue.size < 5) return -1;
        bufchain_fetch(&readQueue, head, 5);
        zelto::ByteReader r(head, 5);
        uint8_t version = 0, code = 0, reserved = 0, atyp = 0, nameLen = 0;
        r.u8(version);
        r.u8(code);
        r.u8(reserved);
        r.u8(atyp);
        r.u8(nameLen);
        if (version != 5) {
            set_error(proxyError, "Proxy error: SOCKS proxy returned wrong version number");
            return 1;
        }
        if (code != 0) {
            const char* text = socks5_reply_text(code);
            char unknown[64];
            if (!text) {
                std::snprintf(unknown, sizeof unknown, "Unrecognised SOCKS error code %d",
                              static_cast<int>(static_cast<signed char>(code)));
                text = unknown;
            }
            set_error(proxyError, "Proxy error: %s", text);
            return 1;
        }
        // The bound address: IPv4, a name, or IPv6 (which the proxy may report for a
        // destination it reached over IPv6).
        long replyLen = 0;
        if (atyp == 1)
            replyLen = 10;
        else if (atyp == 3)
            replyLen = 7 + nameLen;
        else if (atyp == 4)
            replyLen = 22;
        else {
            set_error(proxyError, "Proxy error: SOCKS proxy returned unrecognised address format");
            return 1;
        }
        if (readQueue.size < replyLen) return -1;
        bufchain_consume(&readQueue, replyLen);
        return 0;
    }
    set_error(proxyError, "Proxy error: Unexpected proxy error");
    return 1;
}

int TSOCK::proxy_telnet(const char* host, unsigned short port) {
    if (proxyState != 0) return 0;
    if (!proxy->telnetCommand[0]) return 1;  // nothing to send: no tunnel could follow
    // The command may carry the password (%pass): it is wiped when it goes. What is sent
    // ends at its first zero byte, as a C text would.
    const zelto::SecretString command = zelto::net::telnet_command(proxy, host, port);
    if (!write_all(*this, command.data(), std::strlen(command.c_str()))) return 1;
    proxyState = 1;
    return 0;
}
