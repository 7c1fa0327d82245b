// Proxy negotiation against a scripted proxy: the request bytes of each dialect, every
// refusal with its text, replies split at every byte, bytes behind the reply kept for the
// caller, requests that are never sent, and hostile proxies held to the bounds of the reply
// and of the time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/socket/proxy_feed.h"
#include "support/peers/fake_resolver.h"
#include "support/peers/loopback_peer.h"
#include "support/peers/peer_process.h"
#include "tsock.h"

namespace {

using namespace zelto::test;
using std::string;

string bytes(std::initializer_list<int> v) {
    string s;
    for (int b : v) s += static_cast<char>(b);
    return s;
}

const string kSocks4Ok = bytes({0, 90, 0, 0, 0, 0, 0, 0});
const string kSocks5Ok = bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90});
const string kHttpRequest = "CONNECT dest.test:389 HTTP/1.1\r\nHost: dest.test:389\r\n\r\n";

// Connects through a scripted proxy; the result, the proxy error text and what the proxy got.
struct Outcome {
    int rc;
    string error;
    string sent;
    string line;  // the first line the caller reads after a successful connect
    bool connected;
    int state;    // proxyState at the end
    long ms;      // how long the connect took
    uint64_t received;  // bytes read from the proxy
};

Outcome through(int type, std::vector<PeerStep> script, const char* host = "dest.test", unsigned short port = 389,
                const char* user = "", const char* pass = "", int remoteDns = 1, const char* telnet = "",
                int timeoutSec = 2) {
    ScriptedPeer proxy(std::move(script));
    TSOCK s;
    s.SetTOut(timeoutSec);
    EXPECT_EQ(s.SetProxy(type, "127.0.0.1", proxy.port(), user, pass, "", remoteDns, 0, telnet), 0);
    Outcome o;
    const auto start = std::chrono::steady_clock::now();
    o.rc = s.Connect(host, port, timeoutSec);
    o.ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    o.error = s.proxyError ? s.proxyError : "";
    o.connected = s.fd != -1;
    o.state = s.proxyState;
    o.received = s.bytesReceived;
    unsigned char first = 0;
    long one = 1;
    if (o.rc == 0 && s.PeekData(&first, &one, 0, 300, true) == 0) {
        char line[256] = "";
        if (s.ReadLine(line, 255) == 0) o.line = line;
    }
    s.Disconnect();
    o.sent = proxy.received();
    return o;
}

TEST(ProxyNegotiation, Socks4RequestsAndGreetingBehindTheReply) {
    // SOCKS4a: a 12-character name and a one-character user, 23 bytes.
    Outcome o = through(TSOCK_PROXY_SOCKS4, {expect(23), send(kSocks4Ok + "220 ready\r\n")}, "twelve.chars", 389, "a");
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.sent, bytes({4, 1, 1, 133, 0, 0, 0, 1, 'a', 0}) + "twelve.chars" + string(1, '\0'));
    EXPECT_EQ(o.line, "220 ready") << "the greeting sent with the reply reaches the caller";
    EXPECT_EQ(o.state, 1);
    // SOCKS4 with a dotted address: no name follows.
    o = through(TSOCK_PROXY_SOCKS4, {expect(9), send(kSocks4Ok), send("hi\n")}, "10.1.2.3", 80);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.sent, bytes({4, 1, 0, 80, 10, 1, 2, 3, 0}));
    EXPECT_EQ(o.line, "hi");
}

TEST(ProxyNegotiation, Socks4Refusals) {
    struct Case {
        string reply;
        const char* text;
    };
    const Case cases[] = {
        {bytes({0, 91, 0, 0, 0, 0, 0, 0}), "Proxy error: Error while communicating with proxy"},
        {bytes({0, 92, 0, 0, 0, 0, 0, 0}), "Proxy error: SOCKS server wanted IDENTD on client"},
        {bytes({0, 93, 0, 0, 0, 0, 0, 0}), "Proxy error: Username and IDENTD on client don't agree"},
        {bytes({4, 90, 0, 0, 0, 0, 0, 0}), "Proxy error: SOCKS proxy responded with unexpected reply code version"},
    };
    for (const Case& c : cases) {
        const Outcome o = through(TSOCK_PROXY_SOCKS4, {expect(9), send(c.reply)}, "10.1.2.3", 80);
        EXPECT_EQ(o.rc, TSOCK_ERR_PROXY_REPLY);
        EXPECT_EQ(o.error, c.text);
        EXPECT_FALSE(o.connected) << "a failed negotiation closes the proxy connection";
    }
}

TEST(ProxyNegotiation, Socks5RequestsWithAndWithoutPassword) {
    const string request = bytes({5, 1, 0, 3, 9}) + "dest.test" + bytes({1, 133});
    Outcome o = through(TSOCK_PROXY_SOCKS5, {expect(3), send(bytes({5, 0})), expect(request.size()),
                                             send(kSocks5Ok + "* OK\r\n")});
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.sent, bytes({5, 1, 0}) + request);
    EXPECT_EQ(o.line, "* OK");
    EXPECT_EQ(o.state, 3);
    // User a, empty password: two methods offered, the empty password sent as one zero byte.
    o = through(TSOCK_PROXY_SOCKS5, {expect(4), send(bytes({5, 2})), expect(5), send(bytes({1, 0})),
                                     expect(request.size()), send(kSocks5Ok)},
                "dest.test", 389, "a", "");
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.sent, bytes({5, 2, 0, 2, 1, 1, 'a', 1, 0}) + request);
    // A dotted destination: address type 1, 10 bytes.
    o = through(TSOCK_PROXY_SOCKS5, {expect(3), send(bytes({5, 0})), expect(10), send(kSocks5Ok)}, "10.1.2.3", 80);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.sent.substr(3), bytes({5, 1, 0, 1, 10, 1, 2, 3, 0, 80}));
}

TEST(ProxyNegotiation, Socks5Replies) {
    struct Case {
        string methodReply;
        string connectReply;  // sent after the request when the method is accepted
        int rc;
        const char* text;
        const char* greeting;
    };
    const string v = bytes({5, 0});
    const Case cases[] = {
        {bytes({5, 1}), "", 32, "Proxy error: We don't support GSSAPI authentication", ""},
        {bytes({5, 3}), "", 32, "Proxy error: Trying to handle a SOCKS5 CHAP request in telnet-only build", ""},
        {bytes({5, 0xff}), "", 32, "Proxy error: SOCKS proxy did not accept our authentication", ""},
        {bytes({5, 2}), "", 32, "Proxy error: Server chose username/password authentication but we didn't offer it!", ""},
        {bytes({4, 0}), "", 32, "Proxy error: SOCKS proxy returned unexpected version", ""},
        {v, bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0}), 32, "Proxy error: General SOCKS server failure", ""},
        {v, bytes({5, 2, 0, 1, 0}), 32, "Proxy error: Connection not allowed by ruleset", ""},
        {v, bytes({5, 3, 0, 1, 0}), 32, "Proxy error: Network unreachable", ""},
        {v, bytes({5, 4, 0, 1, 0}), 32, "Proxy error: Host unreachable", ""},
        {v, bytes({5, 5, 0, 1, 0}), 32, "Proxy error: Connection refused", ""},
        {v, bytes({5, 6, 0, 1, 0}), 32, "Proxy error: TTL expired", ""},
        {v, bytes({5, 7, 0, 1, 0}), 32, "Proxy error: Command not supported", ""},
        {v, bytes({5, 8, 0, 1, 0}), 32, "Proxy error: Address type not supported", ""},
        {v, bytes({5, 9, 0, 1, 0}), 32, "Proxy error: Unrecognised SOCKS error code 9", ""},
        {v, bytes({5, 0xff, 0, 1, 0}), 32, "Proxy error: Unrecognised SOCKS error code -1", ""},
        {v, bytes({4, 0, 0, 1, 0}), 32, "Proxy error: SOCKS proxy returned wrong version number", ""},
        {v, bytes({5, 0, 0, 5, 0}), 32, "Proxy error: SOCKS proxy returned unrecognised address format", ""},
        // A bound name: the whole 11-byte reply is consumed before the tunnel counts.
        {v, bytes({5, 0, 0, 3, 4, 'h', 'o', 's', 't', 0, 80}) + "name\n", 0, "", "name"},
        // A bound IPv6 address (22 bytes).
        {v, bytes({5, 0, 0, 4}) + string(16, '\x01') + bytes({0, 80}) + "six\n", 0, "", "six"},
    };
    for (const Case& c : cases) {
        std::vector<PeerStep> script = {expect(3), send(c.methodReply)};
        if (!c.connectReply.empty()) {
            script.push_back(expect(16));
            script.push_back(send(c.connectReply));
        }
        const Outcome o = through(TSOCK_PROXY_SOCKS5, script);
        EXPECT_EQ(o.rc, c.rc) << c.text;
        EXPECT_EQ(o.error, c.text);
        EXPECT_EQ(o.line, c.greeting);
        EXPECT_EQ(o.connected, c.rc == 0);
    }
}

TEST(ProxyNegotiation, Socks5PasswordVerdicts) {
    const Outcome refused = through(TSOCK_PROXY_SOCKS5, {expect(4), send(bytes({5, 2})), expect(8), send(bytes({1, 1}))},
                                    "dest.test", 389, "bob", "pw");
    EXPECT_EQ(refused.rc, TSOCK_ERR_PROXY_REPLY);
    EXPECT_EQ(refused.error, "Proxy error: SOCKS proxy refused password authentication");
    EXPECT_EQ(refused.sent.substr(4), bytes({1, 3, 'b', 'o', 'b', 2, 'p', 'w'}));
    const Outcome version = through(TSOCK_PROXY_SOCKS5, {expect(4), send(bytes({5, 2})), expect(8), send(bytes({5, 0}))},
                                    "dest.test", 389, "bob", "pw");
    EXPECT_EQ(version.error, "Proxy error: SOCKS password subnegotiation contained wrong version number");
}

TEST(ProxyNegotiation, HttpConnect) {
    Outcome o = through(TSOCK_PROXY_HTTP,
                        {expect(kHttpRequest.size() + 45), send("HTTP/1.0 200 OK\r\nVia: test\r\n\r\n+OK ready\r\n")}, "dest.test", 389,
                        "alice", "s3cret");
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.sent, "CONNECT dest.test:389 HTTP/1.1\r\nHost: dest.test:389\r\n"
                      "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n");
    EXPECT_EQ(o.line, "+OK ready");
    EXPECT_EQ(o.state, 2);
    struct Case {
        string reply;
        const char* text;
    };
    const Case cases[] = {
        {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", "Proxy error: 407 Proxy Authentication Required"},
        {"HTTP/1.0 403 Forbidden\r\nServer: x\r\n\r\n", "Proxy error: 403 Forbidden"},
        {"SSH-2.0-server\r\nmore\r\n", "Proxy error: HTTP response was absent"},
        {"HTTP/1.1 502 " + string(300, 'r') + "\r\n\r\n", nullptr},  // cut to the text buffer
    };
    for (const Case& c : cases) {
        o = through(TSOCK_PROXY_HTTP, {expect(kHttpRequest.size()), send(c.reply)});
        EXPECT_EQ(o.rc, TSOCK_ERR_PROXY_REPLY);
        if (c.text)
            EXPECT_EQ(o.error, c.text);
        else
            EXPECT_EQ(o.error, ("Proxy error: 502 " + string(300, 'r')).substr(0, TSOCK_PROXY_ERROR_SIZE - 1));
        EXPECT_FALSE(o.connected);
        EXPECT_EQ(o.sent, kHttpRequest);
    }
}

// Every reply split at every byte, the second part delayed, gives the same result as the
// reply in one piece; so does a reply sent one byte at a time.
TEST(ProxyNegotiation, RepliesSplitAtEveryByte) {
    const string http = "HTTP/1.1 200 Connection established\r\nProxy-agent: t\r\n\r\nhello\n";
    for (size_t k = 1; k < http.size(); ++k) {
        const Outcome o = through(TSOCK_PROXY_HTTP, {expect(kHttpRequest.size()), send(http.substr(0, k)), pause(5), send(http.substr(k))});
        ASSERT_EQ(o.rc, 0) << "split at " << k;
        ASSERT_EQ(o.line, "hello") << "split at " << k;
    }
    const string socks5 = bytes({5, 0, 0, 3, 4, 'h', 'o', 's', 't', 0, 80}) + "hello\n";
    std::vector<PeerStep> oneByOne = {expect(3), send(bytes({5, 0})), expect(16)};
    for (char c : socks5) {
        oneByOne.push_back(send(string(1, c)));
        oneByOne.push_back(pause(2));
    }
    const Outcome o = through(TSOCK_PROXY_SOCKS5, oneByOne);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.line, "hello");
    for (size_t k = 1; k < 8; ++k) {
        const string reply = kSocks4Ok + "hello\n";
        const Outcome s4 = through(TSOCK_PROXY_SOCKS4, {expect(9), send(reply.substr(0, k)), pause(5), send(reply.substr(k))},
                                   "10.1.2.3", 80);
        ASSERT_EQ(s4.rc, 0) << "split at " << k;
        ASSERT_EQ(s4.line, "hello");
    }
}

// A proxy that floods or drips its reply, whatever the dialect, is ended by the bound each
// row tests, as its code and state show: a flood by the reply's size (64 KiB; the reads stop
// one byte past it), a drip or silence by the time-out (1 s here), which ends it within a few
// time-outs where the drip would hold it for 12 s or more. The connection is dropped. A
// status is three digits.
TEST(ProxyNegotiation, HostileProxiesEndWithinTheirBounds) {
    const string socks5Request = bytes({5, 1, 0, 3, 9}) + "dest.test" + bytes({1, 133});
    struct Case {
        const char* name;
        int type;
        std::vector<PeerStep> script;
        int rc;
        const char* text;  // the proxy error text, when refused
        int state;         // where the negotiation stood
    };
    const char* tooLong = "Proxy error: reply too long";
    const Case cases[] = {
        {"http: header lines without end", TSOCK_PROXY_HTTP,
         {expect(kHttpRequest.size()), send("HTTP/1.1 200 OK\r\n"), drip("X-Pad: 0123456789abcdef\r\n", 0, 100000)},
         TSOCK_ERR_PROXY_REPLY, tooLong, 2},
        {"http: a status line without end", TSOCK_PROXY_HTTP,
         {expect(kHttpRequest.size()), drip(string(4096, 'H'), 0, 1000)}, TSOCK_ERR_PROXY_REPLY, tooLong, 1},
        {"http: a folded header line without end", TSOCK_PROXY_HTTP,
         {expect(kHttpRequest.size()), send("HTTP/1.1 200 OK\r\nX: y\r\n"), drip(" z\r\n", 0, 100000)},
         TSOCK_ERR_PROXY_REPLY, tooLong, 2},
        {"http: header lines dripped", TSOCK_PROXY_HTTP,
         {expect(kHttpRequest.size()), send("HTTP/1.1 200 OK\r\n"), drip("X: y\r\n", 300, 100)},
         TSOCK_ERR_TIMEOUT, nullptr, 2},
        {"http: two-digit status", TSOCK_PROXY_HTTP, {expect(kHttpRequest.size()), send("HTTP/1.1 20 OK\r\n\r\n")},
         TSOCK_ERR_PROXY_REPLY, "Proxy error: 20 OK", 1},
        {"http: four-digit status", TSOCK_PROXY_HTTP,
         {expect(kHttpRequest.size()), send("HTTP/1.1 2000 OK\r\n\r\n")}, TSOCK_ERR_PROXY_REPLY,
         "Proxy error: 2000 OK", 1},
        {"http: status run into its reason", TSOCK_PROXY_HTTP,
         {expect(kHttpRequest.size()), send("HTTP/1.1 200OK\r\n\r\n")}, TSOCK_ERR_PROXY_REPLY,
         "Proxy error: 200OK", 1},
        {"http: a status without reason", TSOCK_PROXY_HTTP,
         {expect(kHttpRequest.size()), send("HTTP/1.1 200\r\n\r\n")}, 0, "", 2},
        {"socks4: reply dripped", TSOCK_PROXY_SOCKS4, {expect(9), drip(string(1, '\0'), 600, 20)}, TSOCK_ERR_TIMEOUT,
         nullptr, 1},
        {"socks5: method choice dripped", TSOCK_PROXY_SOCKS5, {expect(3), drip("\x05", 800, 2)}, TSOCK_ERR_TIMEOUT,
         nullptr, 1},
        {"socks5: connect reply dripped", TSOCK_PROXY_SOCKS5,
         {expect(3), send(bytes({5, 0})), expect(socks5Request.size()), drip("\x05", 600, 20)}, TSOCK_ERR_TIMEOUT,
         nullptr, 3},
        {"socks5: bound name dripped", TSOCK_PROXY_SOCKS5,
         {expect(3), send(bytes({5, 0})), expect(socks5Request.size()), send(bytes({5, 0, 0, 3, 255})),
          drip("n", 100, 300)},
         TSOCK_ERR_TIMEOUT, nullptr, 3},
        {"telnet: silent", TSOCK_PROXY_TELNET, {expect(21), pause(3000)}, TSOCK_ERR_TIMEOUT, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* host = c.type == TSOCK_PROXY_SOCKS4 ? "10.1.2.3" : c.type == TSOCK_PROXY_TELNET ? "10.0.0.1" : "dest.test";
        const Outcome o = through(c.type, c.script, host, c.type == TSOCK_PROXY_SOCKS4 ? 80 : 389, "", "", 1,
                                  "connect %host %port\\n", 1);
        EXPECT_EQ(o.rc, c.rc);
        if (c.text) {
            EXPECT_EQ(o.error, c.text);
        }
        EXPECT_EQ(o.state, c.state);
        EXPECT_EQ(o.connected, c.rc == 0);
        if (c.text == tooLong) {
            EXPECT_EQ(o.received, static_cast<uint64_t>(zelto::net::kProxyReplyMax) + 1) << "ended by the size bound";
        }
        if (c.rc == TSOCK_ERR_TIMEOUT) {
            EXPECT_LT(o.ms, 4000) << "ended by the time-out, not by the peer";
        }
    }
}

TEST(ProxyNegotiation, Telnet) {
    Outcome o = through(TSOCK_PROXY_TELNET, {expect(21), send("Connected to dest\r\n")}, "10.0.0.1", 389, "", "", 1,
                        "connect %host %port\\n");
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.sent, "connect 10.0.0.1 389\n");
    EXPECT_EQ(o.state, 1);
    EXPECT_EQ(o.line, "") << "the proxy's answer has no end to keep bytes behind: it is dropped";
    // An empty template would send nothing and take the banner for a tunnel.
    o = through(TSOCK_PROXY_TELNET, {send("telnet proxy banner\r\n")}, "10.0.0.1", 389, "", "", 1, "");
    EXPECT_EQ(o.rc, TSOCK_ERR_PROXY_REQUEST);
    EXPECT_EQ(o.sent, "");
    EXPECT_FALSE(o.connected);
}

TEST(ProxyNegotiation, TargetsARequestCannotCarryAreNotSent) {
    const string longName(256, 'n');
    struct Case {
        int type;
        string host;
    };
    const Case cases[] = {
        {TSOCK_PROXY_HTTP, "dest.test HTTP/1.0\r\nX-Injected: 1\r\n"},
        {TSOCK_PROXY_HTTP, "a b"},
        {TSOCK_PROXY_HTTP, "host/path"},
        {TSOCK_PROXY_TELNET, "dest\nquit"},
        {TSOCK_PROXY_SOCKS5, longName},
    };
    for (const Case& c : cases) {
        const Outcome o = through(c.type, {}, c.host.c_str(), 389, "", "", 1, "connect %host\\n");
        EXPECT_EQ(o.rc, TSOCK_ERR_PROXY_REQUEST) << c.host;
        EXPECT_EQ(o.sent, "");
        EXPECT_FALSE(o.connected);
    }
    // 255 bytes still fit the SOCKS5 length byte.
    const string name255(255, 'n');
    const Outcome ok = through(TSOCK_PROXY_SOCKS5, {expect(3), send(bytes({5, 0})), expect(262), send(kSocks5Ok)},
                               name255.c_str());
    EXPECT_EQ(ok.rc, 0);
}

TEST(ProxyNegotiation, SilenceTypesAndResolution) {
    FakeResolver dns;
    dns.add("dest.test", {"10.7.7.7"});
    // remoteDns 0: the name is resolved here and the proxy gets the address.
    Outcome o = through(TSOCK_PROXY_SOCKS4, {expect(9), send(kSocks4Ok)}, "dest.test", 80, "", "", 0);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.sent, bytes({4, 1, 0, 80, 10, 7, 7, 7, 0}));
    // A proxy that says nothing: the read time-out.
    o = through(TSOCK_PROXY_HTTP, {expect(kHttpRequest.size()), pause(3000)});
    EXPECT_EQ(o.rc, TSOCK_ERR_TIMEOUT);
    EXPECT_FALSE(o.connected);
    // A proxy that closes.
    o = through(TSOCK_PROXY_SOCKS5, {expect(3), close_now()});
    EXPECT_EQ(o.rc, TSOCK_ERR_CLOSED);
    // An unknown type.
    ScriptedPeer proxy({});
    TSOCK s;
    ASSERT_EQ(s.SetProxy(TSOCK_PROXY_HTTP, "127.0.0.1", proxy.port(), "", "", "", 1, 0, ""), 0);
    s.proxy->type = 9;
    EXPECT_EQ(s.Connect("dest.test", 80, 5), TSOCK_ERR_PROXY_TYPE);
    EXPECT_EQ(s.fd, -1);
    // The proxy itself cannot be reached: the connect's code.
    ASSERT_EQ(s.SetProxy(TSOCK_PROXY_SOCKS5, "127.0.0.1", free_loopback_port(), "", "", "", 1, 0, ""), 0);
    EXPECT_EQ(s.Connect("dest.test", 80, 5), TSOCK_ERR_CONNECT);
}

}  // namespace
