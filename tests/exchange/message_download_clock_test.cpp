// The copy of one message from the server runs under one clock for all its blocks: a server
// that sends the message at half the floor rate, in pieces that each come well within the
// time-out, is cut off over the whole download (block by block, each block would have its
// own clock and the drip would run to the end); an honest download on a slow link that takes
// two time-outs goes through.
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "exchange/message_copy_fixture.h"
#include "support/peers/paced_relay.h"

namespace zelto::test {
namespace {

using Clock = std::chrono::steady_clock;

// A time-out of a few seconds, so that a busy machine's stalls stay inside it.
constexpr int kTimeOut = 5;
constexpr auto kMargin = std::chrono::seconds(5);

class DownloadClockTest : public MessageCopyTest {
protected:
    // bob's handle on the server, through relay, with the short time-out, in "dwn".
    int openThrough(Handle& h, const PacedRelay& relay) {
        char reply[VC_DN_SIZE] = "";
        return vcOpenRemote(h.out(), c("127.0.0.1"), c(std::to_string(relay.port())), c("bob"), c(kBobDn), 0,
                            kTimeOut, 300, reply, c("ldap://"), 0, 3600, 0, c(""), 0, c(""), c(""), c(""));
    }
};

TEST_F(DownloadClockTest, OneClockForTheWholeCopyOfAMessage) {
    struct Row {
        const char* what;
        size_t size;
        long rate;  // bytes a second
        int want;
    } const rows[] = {
        // Whole, it would take 50 s; the floor ends it after about two time-outs.
        {"100 KiB at 2 kB/s, half the floor", 100 * 1024, 2000, VN_ERR_TIMEOUT},
        {"500 KiB at 50 kB/s", 500 * 1024, 50000, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string node(row.size, '\0');
        for (size_t i = 0; i < node.size(); ++i) node[i] = static_cast<char>(i * 29 + i / 512);
        const std::string name = "m" + std::to_string(row.size) + ".bin";
        std::ofstream(server_->folder("bob", "dwn") + "/" + name, std::ios::binary) << node;

        PacedRelay relay(server_->port(), 90000);
        Handle local, remote;
        ASSERT_EQ(local.openLocal(work_ / "bob"), 0);
        ASSERT_EQ(openThrough(remote, relay), 0) << dump();
        relay.rate(row.rate);
        std::vector<unsigned char> buf(VC_BLOCK_SIZE);
        const auto start = Clock::now();
        const int rc = CopyNodeEx(local.pipe(), remote.pipe(), c(name), buf.data(), VC_BLOCK_SIZE,
                                  remote.pipe()->store, local.pipe()->store, 0);
        const auto took = Clock::now() - start;
        EXPECT_EQ(rc, row.want);
        std::ifstream in(work_ / ("bob/" + name), std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (row.want == 0) {
            // Longer than one time-out: served because the clock is by progress.
            EXPECT_GT(took, std::chrono::seconds(kTimeOut));
            EXPECT_TRUE(got == node) << got.size();
        } else {
            EXPECT_LT(took, std::chrono::seconds(4 * kTimeOut) + kMargin);
            EXPECT_LT(got.size(), node.size());
        }
    }
}

}  // namespace
}  // namespace zelto::test
