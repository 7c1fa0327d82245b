// Proxy settings of exchange handles against tinyproxy on 127.0.0.1, with the message server
// and a directory on 127.0.0.2 that a client could reach directly as well: every connection
// either goes through the proxy (tinyproxy logs its CONNECT) or the call fails before any is
// made.
#include <sched.h>

#include <memory>
#include <string>
#include <vector>

#include "exchange/exchange_fixture.h"
#include "exchange/message_copy_fixture.h"
#include "support/peers/loopback_peer.h"
#include "support/peers/peer_process.h"
#include "textutil.h"
#include "tsock.h"

namespace zelto::test {
namespace {

// Lines of a tinyproxy log that ask for a tunnel to target ("host:port").
int connects_to(const std::string& log, const std::string& target) {
    const std::string needle = "CONNECT " + target + " ";
    int n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
}

class ProxySettingsTest : public MessageCopyTest {
protected:
    void SetUp() override {
        if (find_program("tinyproxy").empty()) GTEST_SKIP() << "tinyproxy is not installed";
        MessageCopyTest::SetUp();
        if (HasFatalFailure()) return;
        far_ = startServer("127.0.0.2");
        ASSERT_NE(far_, nullptr);
    }

    // tinyproxy, asking for user and pass when user is not empty.
    std::unique_ptr<PeerProcess> startProxy(const std::string& user, const std::string& pass) {
        proxyPort_ = free_loopback_port();
        std::vector<std::string> argv = {"/bin/bash", peer_script("tinyproxy.sh"), std::to_string(proxyPort_),
                                         conf_.path()};
        if (!user.empty()) argv.insert(argv.end(), {user, pass});
        std::string why;
        auto p = PeerProcess::start(argv, "127.0.0.1", proxyPort_, &why);
        EXPECT_NE(p, nullptr) << why;
        return p;
    }

    // user's handle on its "dwn" folder of the far server, its store the directory at store
    // (a whole URL); through the proxy when a proxy type is given.
    int openFar(Handle& h, const char* user, const char* dn, const std::string& store, int proxyType = 0,
                const std::string& proxyUser = "", const std::string& proxyPass = "") {
        char reply[VC_DN_SIZE] = "";
        return vcOpenRemote(h.out(), c(far_->ip()), c(std::to_string(far_->port())), c(user), c(dn), 0, 20, 300,
                            reply, c(store), 0, 3600, proxyType, c(proxyType ? "127.0.0.1" : ""), proxyPort_,
                            c(proxyUser), c(proxyPass), c(""));
    }

    TempDir conf_;
    std::unique_ptr<msgserver::MsgServer> far_;
    int proxyPort_ = 0;
};

// A proxy password the handle cannot carry (its URL, each character outside the unreserved
// ones percent-encoded, longer than the handle's field) fails the open with 2028 before any
// connection, to the server or to the directory. The twins, a 10-character password and an
// 80-character one that fits, put the server's and the directory's connections through the
// proxy, none around it.
TEST_F(ProxySettingsTest, AnOpenPutsEveryConnectionThroughTheProxyOrFails) {
    const std::string longPlain(80, 'k');
    std::string longEncoded;
    for (int i = 0; i < 8; ++i) longEncoded += "!@#$%^&*()";  // each character becomes three
    struct Row {
        const char* what;
        std::string pass;
        int rc;
    } const rows[] = {
        {"10 characters", "Pr0xy-pa55", 0},
        {"80 characters that fit", longPlain, 0},
        {"80 characters encoded beyond the handle's field", longEncoded, VC_ERR_PARAM},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EchoServer directory("127.0.0.2");
        // tinyproxy's configuration takes only passwords of [-a-z0-9._]: for the encoded one it
        // asks for none (and ignores what a client sends).
        auto proxy = startProxy(row.rc == 0 ? "ivan" : "", row.pass);
        ASSERT_NE(proxy, nullptr);
        const size_t before = far_->sessions().size();
        {
            Handle h;
            const std::string store = "ldap://127.0.0.2:" + std::to_string(directory.port());
            EXPECT_EQ(openFar(h, "alice", kAliceDn, store, TSOCK_PROXY_HTTP, "ivan", row.pass), row.rc) << vcGetLastError(nullptr) << proxy->log();
        }
        const std::string log = proxy->log();
        const auto sessions = far_->sessions();
        if (row.rc == 0) {
            ASSERT_EQ(sessions.size(), before + 1);
            EXPECT_TRUE(sessions.back().loggedIn);
            EXPECT_EQ(connects_to(log, "127.0.0.2:" + std::to_string(far_->port())), 1) << log;
            // The login asked the directory for the server's certificate, through the proxy.
            EXPECT_GE(directory.accepted(), 1);
        } else {
            EXPECT_EQ(sessions.size(), before);
        }
        EXPECT_EQ(connects_to(log, "127.0.0.2:" + std::to_string(directory.port())), directory.accepted()) << log;
    }
}

}  // namespace
}  // namespace zelto::test

namespace zelto::test {
namespace {

// A proxy URL given to vcSetParam 2 after a direct open reaches every later connection of the
// handle to its directory, the signer check of a receive included (through the handle's own
// archive handle), or fails with 2028 (detail the store client's 205) and the handle then
// reaches the directory no more: the receive is left unconfirmed (2027, detail 2) with no
// connection around the proxy.
TEST_F(ProxySettingsTest, AProxySetOnAnOpenHandleReachesTheReceivesSignerCheckOrFails) {
    struct Row {
        const char* scheme;
        int setRc, detail, copyRc;
    } const rows[] = {
        {"http", 0, 0, 0},
        {"socks", VC_ERR_PARAM, 205, VC_ERR_CHECK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scheme);
        EchoServer directory("127.0.0.2");
        auto proxy = startProxy("", "");
        ASSERT_NE(proxy, nullptr);
        const std::string name = makeMessage(std::string(20000, 'r'));
        {
            Handle local, remote;
            ASSERT_EQ(local.openLocal(work_ / "out"), 0);
            ASSERT_EQ(openFar(remote, "alice", kAliceDn, "ldap://"), 0) << dump();
            ASSERT_EQ(copy(remote, name, local), 0);
        }
        Handle local, remote;
        ASSERT_EQ(local.openLocal(work_ / "bob"), 0);
        ASSERT_EQ(openFar(remote, "bob", kBobDn, "ldap://127.0.0.2:" + std::to_string(directory.port())), 0);
        const int direct = directory.accepted();  // the login's, made without a proxy
        const std::string url = std::string(row.scheme) + "://127.0.0.1:" + std::to_string(proxyPort_);
        EXPECT_EQ(vcSetParam(remote.get(), 2, c(url), 0, 0), row.setRc);
        EXPECT_EQ(vcGetLastError(remote.get()), row.detail);
        EXPECT_EQ(copy(local, name, remote), row.copyRc) << dump();
        const std::string log = proxy->log();
        const int tunnels = connects_to(log, "127.0.0.2:" + std::to_string(directory.port()));
        EXPECT_EQ(directory.accepted() - direct, tunnels) << log;
        if (row.setRc == 0) {
            EXPECT_STREQ(conftext_, (name + "\r\nOK").c_str());
            EXPECT_GE(tunnels, 1) << log;
        } else {
            EXPECT_EQ(vcGetLastError(local.get()), 2);
            EXPECT_EQ(tunnels, 0) << log;
        }
    }
}

}  // namespace
}  // namespace zelto::test
