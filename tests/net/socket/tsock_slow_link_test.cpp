// Reads through a paced relay: a large block on a slow link takes several time-outs and
// succeeds, plain and over TLS, since every chunk comes well within one; a peer that drips
// one byte per half time-out into a block read (plain and TLS) or into a proxy reply falls
// behind the floor rate and the call ends with the time-out code within about two time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/peers/loopback_peer.h"
#include "support/peers/paced_relay.h"
#include "support/peers/tls_stream_server.h"
#include "tls_layer.h"
#include "tsock.h"

namespace {

using namespace zelto::test;
using Clock = std::chrono::steady_clock;

// Time-outs of a few seconds, so that a busy machine's stalls stay inside them.
constexpr int kTimeOutSec = 3;
constexpr long kBlock = 240 * 1024;   // two to three time-outs through the relay at kLinkRate
constexpr long kLinkRate = 30 * 1000;  // chunks every 10 ms, far above the floor rate
constexpr int kDripMs = 1500;         // one byte per half time-out

long ms_since(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string pattern(long n) {
    std::string s(static_cast<size_t>(n), '\0');
    for (long i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<char>('a' + i % 23);
    return s;
}

struct Ctx {
    void* p = nullptr;
    ~Ctx() { Tsock_SSL_CTX_free(p); }
};

// The server's side of a row, plain or TLS: it sends its data once the client's request
// (two bytes) has come, so a row sets the relay's pace first.
class Server {
public:
    Server(bool tls, const std::string& data) {
        if (tls)
            tls_ = std::make_unique<TlsStreamServer>(TlsStreamServer::Script{0, data, 60000});
        else
            plain_ = std::make_unique<ScriptedPeer>(std::vector<PeerStep>{expect(2), send(data)});
    }
    int port() const { return tls_ ? tls_->port() : plain_->port(); }
    // Connects s through the relay, with TLS when the server speaks it.
    void open(TSOCK& s, PacedRelay& relay) {
        ASSERT_EQ(s.Connect("127.0.0.1", static_cast<unsigned short>(relay.port()), 10), 0);
        if (!tls_) return;
        ASSERT_EQ(Tsock_SSL_CTX_create(&ctx_.p, false, nullptr, nullptr, nullptr, nullptr, 0, 4), 0);
        ASSERT_EQ(s.ssl_connect(ctx_.p), 0) << (s.sslError ? s.sslError : "");
    }
    static void request(TSOCK& s) { ASSERT_EQ(s.WriteData(reinterpret_cast<const unsigned char*>("go"), 2), 0); }

private:
    std::unique_ptr<ScriptedPeer> plain_;
    std::unique_ptr<TlsStreamServer> tls_;
    Ctx ctx_;
};

// One block read of 240 KiB with a time-out of 3 s, plain and over TLS. At 30 kB/s the read
// takes more than two time-outs and gives every byte. Dripped a byte per half time-out, it
// ends with 7 after about one time-out (the drip itself would last minutes) and drops the
// connection; over TLS no record ever completes, so no application byte comes at all.
TEST(TsockSlowLink, BlockReadsOnASlowLinkAndADrip) {
    const std::string data = pattern(kBlock);
    for (bool tls : {false, true}) {
        for (bool drip : {false, true}) {
            SCOPED_TRACE(testing::Message() << (tls ? "TLS" : "plain") << (drip ? ", dripped" : ", slow link"));
            Server server(tls, data);
            PacedRelay relay(server.port(), 60000);
            TSOCK s;
            ASSERT_NO_FATAL_FAILURE(server.open(s, relay));
            if (drip)
                relay.drip(kDripMs);
            else
                relay.rate(kLinkRate);
            ASSERT_NO_FATAL_FAILURE(Server::request(s));
            s.SetTOut(kTimeOutSec);
            std::string got(static_cast<size_t>(kBlock), '\0');
            long len = kBlock;
            const auto start = Clock::now();
            const int rc = s.ReadData(reinterpret_cast<unsigned char*>(&got[0]), &len, 1);
            const long took = ms_since(start);
            if (!drip) {
                ASSERT_EQ(rc, 0);
                EXPECT_GT(took, 2 * kTimeOutSec * 1000) << "the link was as slow as set";
                EXPECT_TRUE(got == data);
                EXPECT_NE(s.fd, -1);
                continue;
            }
            EXPECT_EQ(rc, TSOCK_ERR_TIMEOUT);
            EXPECT_GE(took, kTimeOutSec * 1000 - 100);
            EXPECT_LT(took, 3 * kTimeOutSec * 1000) << "cut off by the floor, not by the drip's end";
            EXPECT_EQ(s.fd, -1);
            if (!tls) {
                EXPECT_GT(s.bytesReceived, 0u) << "bytes came, too slowly";
            }
        }
    }
}

// A proxy whose reply comes a byte per half time-out: the negotiation ends with 7 in the
// middle of the reply, and the connection is dropped.
TEST(TsockSlowLink, ProxyReplyDrippedEndsByTheFloor) {
    const std::string request = "CONNECT dest.test:389 HTTP/1.1\r\nHost: dest.test:389\r\n\r\n";
    ScriptedPeer proxy({expect(request.size()), send("HTTP/1.1 200 Connection established\r\nX-Pad: 1\r\n\r\n")});
    PacedRelay relay(proxy.port(), 30000);
    relay.drip(kDripMs);
    TSOCK s;
    s.SetTOut(kTimeOutSec);
    ASSERT_EQ(s.SetProxy(TSOCK_PROXY_HTTP, "127.0.0.1", relay.port(), "", "", "", 1, 0, ""), 0);
    const auto start = Clock::now();
    EXPECT_EQ(s.Connect("dest.test", 389, kTimeOutSec), TSOCK_ERR_TIMEOUT);
    const long took = ms_since(start);
    EXPECT_GE(took, kTimeOutSec * 1000 - 100);
    EXPECT_LT(took, 3 * kTimeOutSec * 1000) << "cut off by the floor, not by the drip's end";
    EXPECT_EQ(s.proxyState, 1) << "still waiting for the status line";
    EXPECT_EQ(s.fd, -1);
    EXPECT_EQ(proxy.received(), request);
}

}  // namespace
