// The server node store over a slow link (the paced relay between the store and the test
// message server): a listing and a download that take two to three time-outs succeed, since
// the time-out is the longest wait for the next bytes; a server that drips a block's bytes,
// one every half time-out, is cut off with the time-out code within about two time-outs and
// the connection is dropped.
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "exchange/server_store_fixture.h"
#include "support/peers/paced_relay.h"

namespace zelto::test {
namespace {

const bool kOwnIpc = unshare(CLONE_NEWIPC) == 0;

// A time-out of a few seconds, so that a busy machine's stalls stay inside it.
constexpr int kTimeOut = 5;
constexpr int kRelayLifetimeMs = 60000;
constexpr auto kMargin = std::chrono::seconds(5);
constexpr int kEntries = 8000;
constexpr size_t kBlock = 1 << 20;

std::string entry_line(int i) {
    char line[128];
    std::snprintf(line, sizeof line, "%s %3d %-8s %-8s %8u %s %2d %s e%05d", "-rw-------", 1, "alice", "staff", 12u,
                  "Jan", 5, " 2020", i);
    return line;
}

class SlowLinkTest : public ServerStoreTest {
protected:
    // A store logged in through relay with the short time-out, in "dwn".
    std::unique_ptr<TSVNodes> through(PacedRelay& relay) {
        (void)kOwnIpc;
        auto cli = client();
        identity_[0] = '\0';
        EXPECT_EQ(cli->Connect(c("127.0.0.1"), c(std::to_string(relay.port())), c("alice"), c(kAliceDn), kTimeOut,
                               300, identity_, 0, c(""), 0, c(""), c(""), c("")),
                  0)
            << dump();
        EXPECT_EQ(cli->ChangeDir(c("dwn")), 0);
        return cli;
    }
};

TEST_F(SlowLinkTest, HonestSlowTransfersSucceedAndDrippedBlocksEnd) {
    std::vector<std::string> listing = {"+" + std::to_string(kEntries) + " entries"};
    for (int i = 0; i < kEntries; ++i) listing.push_back(entry_line(i));
    std::string block(kBlock, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 4096);
    std::ofstream(server_->folder("alice", "dwn") + "/big.bin", std::ios::binary) << block;

    struct Row {
        const char* what;
        std::function<void(TSVNodes&, PacedRelay&)> run;
        int code;
    };
    const Row rows[] = {
        // About 500 kB in about ten seconds, 10 ms of it at a time.
        {"8,000 entries at 50 kB/s",
         [&](TSVNodes& s, PacedRelay& r) {
             fault([&](msgserver::Faults& f) { f.listing["LIST V"] = listing; });
             r.rate(50000);
             ASSERT_EQ(s.List(1), 0);
             ASSERT_EQ(s.count, kEntries);
             EXPECT_STREQ(s.list[kEntries - 1]->name, "e07999");
         },
         0},
        {"one block of 1 MiB at 100 kB/s",
         [&](TSVNodes& s, PacedRelay& r) {
             r.rate(100000);
             std::string got;
             ASSERT_EQ(get(s, "big.bin", &got), 0);
             EXPECT_TRUE(got == block);
         },
         0},
        // The node is opened at full speed; its bytes then come one every half time-out.
        {"a block dripped a byte every half time-out",
         [&](TSVNodes& s, PacedRelay& r) {
             unsigned long size = 0;
             ASSERT_EQ(s.OpenNode(c("big.bin"), &size, VN_OPEN_READ), 0);
             ASSERT_EQ(size, kBlock);
             r.drip(kTimeOut * 500);
             std::string got(size, '\0');
             EXPECT_EQ(s.ReadBlock(reinterpret_cast<unsigned char*>(&got[0]), size), VN_ERR_TIMEOUT);
             EXPECT_EQ(s.openState, -1);
         },
         VN_ERR_TIMEOUT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PacedRelay relay(server_->port(), kRelayLifetimeMs);
        auto cli = through(relay);
        const auto start = std::chrono::steady_clock::now();
        row.run(*cli, relay);
        const auto took = std::chrono::steady_clock::now() - start;
        if (row.code == VN_ERR_TIMEOUT) {
            EXPECT_LT(took, 2 * std::chrono::seconds(kTimeOut) + kMargin);
            EXPECT_EQ(cli->connected, 0);
        } else {
            // Longer than one time-out: only a time-out by progress lets it succeed.
            EXPECT_GT(took, std::chrono::seconds(kTimeOut));
            EXPECT_TRUE(cli->isConnect()) << dump();
        }
        cli.reset();
        EXPECT_TRUE(server_->idle(60000)) << dump();
    }
}

}  // namespace
}  // namespace zelto::test
