// The server node store through real proxies (microsocks for SOCKS5, tinyproxy for HTTP
// CONNECT) on 127.0.0.1, the test message server on 127.0.0.2: login, list, upload,
// download, rename and delete through the tunnel, and a wrong proxy password refused before
// any session reaches the server. A test skips only when its proxy is not installed.
#include <string>
#include <vector>

#include "exchange/server_store_fixture.h"
#include "support/peers/peer_process.h"
#include "tsock.h"

namespace {

using namespace zelto::test;

class ServerStoreProxy : public ServerStoreTest {
protected:
    void SetUp() override {
        ASSERT_EQ(ServerPki::get().error(), "");
        server_ = startServer("127.0.0.2");
        ASSERT_NE(server_, nullptr);
    }

    std::unique_ptr<PeerProcess> proxy(const std::string& script, std::vector<std::string> args) {
        port_ = free_loopback_port();
        std::vector<std::string> argv = {"/bin/bash", peer_script(script), std::to_string(port_)};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string why;
        auto p = PeerProcess::start(argv, "127.0.0.1", port_, &why);
        EXPECT_NE(p, nullptr) << why;
        return p;
    }

    int loginThrough(TSVNodes& cli, int type, const char* user, const char* pass) {
        return cli.Connect(c(server_->ip()), c(std::to_string(server_->port())), c("alice"), c(kAliceDn), 20, 300,
                           identity_, type, c("127.0.0.1"), port_, c(user), c(pass), c(""));
    }

    // The whole round: login, upload, listing, download, rename, delete.
    void round(int type, const char* user, const char* pass) {
        auto cli = client();
        ASSERT_EQ(loginThrough(*cli, type, user, pass), 0) << dump();
        EXPECT_STREQ(identity_, kServerDn);
        ASSERT_EQ(cli->ChangeDir(c("dwn")), 0);
        const std::string data(300000, 'x');
        ASSERT_EQ(put(*cli, "through.bin", data), 0);
        ASSERT_EQ(cli->List(1), 0);
        ASSERT_EQ(cli->count, 1);
        EXPECT_EQ(cli->list[0]->size, data.size());
        ASSERT_EQ(cli->RenameNode(c("through.bin"), c("renamed.bin")), 0);
        std::string back;
        ASSERT_EQ(get(*cli, "renamed.bin", &back), 0);
        EXPECT_EQ(back, data);
        EXPECT_EQ(cli->DelNode(c("renamed.bin")), 0);
        EXPECT_EQ(cli->DelNode(c("renamed.bin")), VN_ERR_NOT_EXIST);
        EXPECT_EQ(cli->Disconnect(), 0);
        ASSERT_TRUE(server_->idle(60000));
        const auto s = server_->sessions();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_TRUE(s[0].loggedIn);
    }

    // A wrong password: the proxy refuses, the login fails with 122 and the server never sees
    // a session.
    void refused(int type, const char* user, const char* pass) {
        auto cli = client();
        EXPECT_EQ(loginThrough(*cli, type, user, pass), VN_ERR_CONNECT);
        EXPECT_EQ(cli->connected, 0);
        EXPECT_TRUE(server_->sessions().empty());
    }

    int port_ = 0;
};

#define REQUIRE_PROGRAM(name) \
    if (find_program(name).empty()) GTEST_SKIP() << name << " is not installed"

TEST_F(ServerStoreProxy, Socks5ThroughMicrosocks) {
    REQUIRE_PROGRAM("microsocks");
    auto p = proxy("microsocks.sh", {"bob", "pa55"});
    ASSERT_NE(p, nullptr);
    refused(TSOCK_PROXY_SOCKS5, "bob", "wrong");
    round(TSOCK_PROXY_SOCKS5, "bob", "pa55");
}

TEST_F(ServerStoreProxy, HttpConnectThroughTinyproxy) {
    REQUIRE_PROGRAM("tinyproxy");
    TempDir conf;
    auto p = proxy("tinyproxy.sh", {conf.path(), "alice", "s3cret"});
    ASSERT_NE(p, nullptr);
    refused(TSOCK_PROXY_HTTP, "alice", "wrong");
    round(TSOCK_PROXY_HTTP, "alice", "s3cret");
    // The proxy carried the session to the server's address.
    EXPECT_NE(p->log().find("127.0.0.2"), std::string::npos) << p->log();
}

}  // namespace
