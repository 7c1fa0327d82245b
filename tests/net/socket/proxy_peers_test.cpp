// Echo round trips through real proxies started on loopback (tinyproxy, microsocks, dante),
// with and without authentication; a wrong password is refused with the proxy's text and
// reaches no server. A test skips only when its proxy program is not installed.
#include <unistd.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/peers/loopback_peer.h"
#include "support/peers/peer_process.h"
#include "net/socket/tsock_fixture.h"
#include "support/env/scratch_dir.h"
#include "tsock.h"

namespace {

using namespace zelto::test;

class ProxyPeers : public ::testing::Test {
protected:
    // Starts tests/peers/<script> with program installed, on a free port (appended first to
    // args); skips when the program is missing.
    std::unique_ptr<PeerProcess> start(const std::string& program, const std::string& script,
                                       std::vector<std::string> args) {
        if (find_program(program).empty()) return nullptr;
        std::string why;
        auto p = PeerProcess::launch(
            [&](const std::vector<int>& ports) {
                std::vector<std::string> argv = {"/bin/bash", peer_script(script), std::to_string(ports[0])};
                argv.insert(argv.end(), args.begin(), args.end());
                return argv;
            },
            1, "127.0.0.1", &why);
        EXPECT_NE(p, nullptr) << why;
        return p;
    }
    // The socat echo server on 127.0.0.2 (and on ::1 for names the proxy resolves itself).
    bool start_echo(bool alsoV6 = false) {
        if (find_program("socat").empty()) return false;
        std::string why;
        echo_ = PeerProcess::launch(
            [](const std::vector<int>& ports) {
                return std::vector<std::string>{"/bin/bash", peer_script("echo.sh"), "127.0.0.2",
                                                std::to_string(ports[0])};
            },
            1, "127.0.0.2", &why);
        EXPECT_NE(echo_, nullptr) << why;
        if (!echo_) return false;
        echoPort_ = echo_->port();
        if (alsoV6) {
            echoV4_ = PeerProcess::start({"/bin/bash", peer_script("echo.sh"), "127.0.0.1", std::to_string(echoPort_)},
                                         "127.0.0.1", echoPort_, &why);
            // IPv6 loopback may be missing (the echo then exits at once); the name then
            // resolves to IPv4 only.
            echoV6_ = PeerProcess::start({"/bin/bash", peer_script("echo.sh"), "::1", std::to_string(echoPort_)},
                                         "::1", echoPort_, nullptr);
        }
        return echo_ != nullptr;
    }
    // Connects through the proxy on port to host:echoPort_ and echoes one message.
    void expect_echo(int type, int port, const char* user, const char* pass, const char* host = "127.0.0.2",
                     int remoteDns = 0, int loop = 0) {
        TSOCK s;
        s.SetTOut(10);
        ASSERT_EQ(s.SetProxy(type, "127.0.0.1", port, user, pass, "", remoteDns, loop, ""), 0);
        ASSERT_EQ(s.Connect(host, static_cast<unsigned short>(echoPort_), 10), 0) << (s.proxyError ? s.proxyError : "");
        EXPECT_EQ(echo_round_trip(s, "through the proxy\n"), "through the proxy\n");
        const std::string big(200000, 'b');
        EXPECT_EQ(echo_round_trip(s, big), big);
    }
    // A wrong password: 32 with the proxy's text, and the destination never sees a connection.
    void expect_refused(int type, int port, const char* user, const char* pass, const char* text) {
        EchoServer counted("127.0.0.2");
        TSOCK s;
        s.SetTOut(10);
        ASSERT_EQ(s.SetProxy(type, "127.0.0.1", port, user, pass, "", 0, 0, ""), 0);
        EXPECT_EQ(s.Connect("127.0.0.2", static_cast<unsigned short>(counted.port()), 10), TSOCK_ERR_PROXY_REPLY);
        EXPECT_STREQ(s.proxyError, text);
        EXPECT_EQ(s.fd, -1);
        EXPECT_EQ(counted.accepted(), 0);
    }

    ScratchDir dir_;
    int echoPort_ = 0;
    std::unique_ptr<PeerProcess> echo_, echoV4_, echoV6_;
};

#define REQUIRE_PROGRAM(name)                                                         \
    if (find_program(name).empty()) GTEST_SKIP() << name << " is not installed"

TEST_F(ProxyPeers, Tinyproxy) {
    REQUIRE_PROGRAM("tinyproxy");
    REQUIRE_PROGRAM("socat");
    ASSERT_TRUE(start_echo());
    auto open = start("tinyproxy", "tinyproxy.sh", {dir_.path()});
    ASSERT_NE(open, nullptr);
    expect_echo(TSOCK_PROXY_HTTP, open->port(), "", "");
    auto authed = start("tinyproxy", "tinyproxy.sh", {dir_.path(), "alice", "s3cret"});
    ASSERT_NE(authed, nullptr);
    expect_echo(TSOCK_PROXY_HTTP, authed->port(), "alice", "s3cret");
    expect_refused(TSOCK_PROXY_HTTP, authed->port(), "alice", "wrong",
                   "Proxy error: 401 Unauthorized");
}

TEST_F(ProxyPeers, Microsocks) {
    REQUIRE_PROGRAM("microsocks");
    REQUIRE_PROGRAM("socat");
    ASSERT_TRUE(start_echo(true));
    auto open = start("microsocks", "microsocks.sh", {});
    ASSERT_NE(open, nullptr);
    expect_echo(TSOCK_PROXY_SOCKS5, open->port(), "", "");
    // A name resolved by the proxy (loopback names go through the proxy with loop set).
    expect_echo(TSOCK_PROXY_SOCKS5, open->port(), "", "", "localhost", 1, 1);
    auto authed = start("microsocks", "microsocks.sh", {"bob", "pa55"});
    ASSERT_NE(authed, nullptr);
    expect_echo(TSOCK_PROXY_SOCKS5, authed->port(), "bob", "pa55");
    expect_refused(TSOCK_PROXY_SOCKS5, authed->port(), "bob", "wrong",
                   "Proxy error: SOCKS proxy refused password authentication");
}

TEST_F(ProxyPeers, Dante) {
    REQUIRE_PROGRAM("danted");
    REQUIRE_PROGRAM("socat");
    ASSERT_TRUE(start_echo(true));
    auto dante = start("danted", "dante.sh", {dir_.path()});
    ASSERT_NE(dante, nullptr);
    expect_echo(TSOCK_PROXY_SOCKS4, dante->port(), "", "");
    expect_echo(TSOCK_PROXY_SOCKS5, dante->port(), "", "");
    expect_echo(TSOCK_PROXY_SOCKS5, dante->port(), "", "", "localhost", 1, 1);
}

// The telnet proxy double of the tests: it reads the command line, answers with a banner
// and then relays like a tunnel to an echo server would.
TEST_F(ProxyPeers, TelnetDouble) {
    ScriptedPeer proxy({expect(19), send("Trying...\r\nConnected\r\n"), echo()});
    TSOCK s;
    s.SetTOut(10);
    ASSERT_EQ(s.SetProxy(TSOCK_PROXY_TELNET, "127.0.0.1", proxy.port(), "", "", "", 0, 0, "open %host %port\\r\\n"), 0);
    ASSERT_EQ(s.Connect("10.0.0.1", 389, 10), 0);
    usleep(50000);  // the rest of the banner, if it came late, is not the tunnel's either
    EXPECT_EQ(echo_round_trip(s, "over telnet\n"), "over telnet\n");
    s.Disconnect();
    EXPECT_EQ(proxy.received(), "open 10.0.0.1 389\r\nover telnet\n");
}

}  // namespace
