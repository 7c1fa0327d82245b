// The server node store against a hostile message server: listings without end (fast, slow,
// dripped, of refused lines) or beyond their announced count, sizes that are no numbers and
// certificate nodes larger than any certificate. Each call ends by its bound or, dripped, by
// the time-out within about two time-outs; memory stays flat, the refusal has its code, and
// the connection is dropped so that nothing the server still sends is read as a later reply;
// the same store object then logs in again on a clean connection.
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "exchange/server_store_fixture.h"

namespace zelto::test {
namespace {

const bool kOwnIpc = unshare(CLONE_NEWIPC) == 0;

// A call that a bound must end gets a time-out long enough that nothing else can end it; a
// dripped call gets a short one and must end with the time-out code within about two of them.
constexpr int kBoundTimeOut = 20;
constexpr int kDripTimeOut = 2;
constexpr auto kMargin = std::chrono::milliseconds(1500);

// The process's peak resident memory in KiB (VmHWM).
long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The peak set back to what is resident now, and read: the peak after a call minus this is
// what the call took at the most.
long reset_peak_kib() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return peak_kib();
}

std::string listing_line(const std::string& name) {
    char prefix[128];
    std::snprintf(prefix, sizeof prefix, "%s %3d %-8s %-8s %8llu %s %2d %s ", "-rw-------", 1, "alice", "staff", 12ull,
                  "Jan", 5, " 2020");
    return prefix + name;
}

class HostileServerTest : public ServerStoreTest {
protected:
    // Runs op on a store logged in with the time-out the case needs and in "dwn" after fault
    // is set, and checks what every hostile case must keep to: the code, the memory, and the
    // connection dropped. A time-out must come within about two time-outs.
    void expectCutOff(const std::function<void(msgserver::Faults&)>& f, const std::function<int(TSVNodes&)>& op,
                      int code, long maxKib) {
        (void)kOwnIpc;
        const int timeOut = code == VN_ERR_TIMEOUT ? kDripTimeOut : kBoundTimeOut;
        auto cli = client();
        ASSERT_EQ(login(*cli, "alice", kAliceDn, timeOut), 0) << dump();
        ASSERT_EQ(cli->ChangeDir(c("dwn")), 0);
        fault(f);
        const long before = reset_peak_kib();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(op(*cli), code);
        const auto took = std::chrono::steady_clock::now() - start;
        const long peak = peak_kib();
        if (code == VN_ERR_TIMEOUT) {
            EXPECT_LT(took, 2 * std::chrono::seconds(timeOut) + kMargin);
        }
        if (before > 0 && peak > 0) {
            EXPECT_LT(peak - before, maxKib) << "KiB taken by the call";
        }
        // Dropped: nothing more is read from that connection, and the server sees it go.
        EXPECT_EQ(cli->connected, 0);
        EXPECT_EQ(cli->openState, -1);
        EXPECT_EQ(cli->ChangeDir(c("..")), VN_ERR_NOT_CONNECTED);
        EXPECT_TRUE(server_->idle(60000)) << dump();
        // The same object logs in again: nothing of the old connection is taken for the new
        // server's greeting or replies.
        ASSERT_EQ(login(*cli, "alice", kAliceDn, timeOut), 0) << dump();
        EXPECT_EQ(cli->ChangeDir(c("upl")), 0);
        EXPECT_TRUE(cli->isConnect());
    }
};

// The endless listing announces one entry: 257 lines, or as many bytes, are all it may send.
TEST_F(HostileServerTest, EndlessListingsAreCutOff) {
    struct Case {
        const char* what;
        std::string line;
        int pauseMs;
        bool drip;
        int code;
    };
    const Case cases[] = {
        {"short lines", listing_line("n"), 0, false, VN_ERR_RESPONSE_SIZE},  // the line bound
        // Lines no listing has: the byte bound ends it after 66 of them.
        {"long lines", listing_line(std::string(1900, 'n')), 0, false, VN_ERR_RESPONSE_SIZE},
        {"refused lines", "x", 0, false, VN_ERR_RESPONSE_SIZE},  // refused lines count as well
        // Each line well within the time-out, but fewer bytes than the floor rate.
        {"one line every 50 ms", listing_line("slow"), 50, false, VN_ERR_TIMEOUT},
        {"one byte every half time-out", listing_line("drip"), kDripTimeOut * 500, true, VN_ERR_TIMEOUT},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        expectCutOff(
            [&](msgserver::Faults& f) {
                f.endlessListing = k.line;
                f.endlessPauseMs = k.pauseMs;
                f.endlessDrip = k.drip;
            },
            [](TSVNodes& s) { return s.List(1); }, k.code, 8 * 1024);
    }
}

// A listing holds its announced count and 256 lines more, however large the count; beyond
// that the server is cut off. Memory follows the lines that come, not the count.
TEST_F(HostileServerTest, ListingsHoldTheirCountAndNoMoreThan256LinesBeyond) {
    struct Case {
        const char* what;
        unsigned long announced;
        int sent;
        int code;
        int count;
    };
    const Case cases[] = {
        {"100,001 entries", 100001, 100001, 0, 100001},
        {"256 lines beyond the count", 1000, 1256, 0, 1256},
        {"257 lines beyond the count", 1000, 1257, VN_ERR_RESPONSE_SIZE, 1256},
        {"a count no server holds", 4294967295ul, 3, 0, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto cli = client();
        ASSERT_EQ(login(*cli, "alice", kAliceDn, kBoundTimeOut), 0) << dump();
        ASSERT_EQ(cli->ChangeDir(c("dwn")), 0);
        std::vector<std::string> lines = {"+" + std::to_string(k.announced) + " entries"};
        for (int i = 0; i < k.sent; ++i) lines.push_back(listing_line("n" + std::to_string(i)));
        fault([&](msgserver::Faults& f) { f.listing["LIST V"] = std::move(lines); });
        EXPECT_EQ(cli->List(1), k.code);
        ASSERT_EQ(cli->count, k.count);
        EXPECT_STREQ(cli->list[k.count - 1]->name, ("n" + std::to_string(k.count - 1)).c_str());
        EXPECT_EQ(cli->connected, k.code ? 0 : 1);
        EXPECT_EQ(cli->ChangeDir(c("..")), k.code ? VN_ERR_NOT_CONNECTED : 0);
    }
}

TEST_F(HostileServerTest, NodeSizesThatAreNoNumbersOrTooLargeAreRefused) {
    struct Case {
        const char* reply;
        const char* node;
        int code;
    };
    const std::string cert = std::string("$$Certificate$$") + kServerDn + "$SER$AQ==";
    const Case cases[] = {
        {"+-1 bytes", "x.bin", VN_ERR_READ},
        {"+abc bytes", "x.bin", VN_ERR_READ},
        {"+ 9299 bytes", "x.bin", VN_ERR_READ},
        {"+9299bytes", "x.bin", VN_ERR_READ},
        {"+9223372036854775807 bytes", cert.c_str(), VN_ERR_RESPONSE_SIZE},
        {"+65537 bytes", cert.c_str(), VN_ERR_RESPONSE_SIZE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reply);
        expectCutOff([&](msgserver::Faults& f) { f.reply["RETR"] = k.reply; },
                     [&](TSVNodes& s) {
                         unsigned long size = 0;
                         return s.OpenNode(c(k.node), &size, VN_OPEN_READ);
                     },
                     k.code, 8 * 1024);
    }
}

// Before any MAC, the login reads the server's certificate node from the server itself: a
// size no certificate has is refused before anything is allocated, and the connection ends.
TEST_F(HostileServerTest, HugeCertificateNodeEndsTheLogin) {
    fault([](msgserver::Faults& f) { f.reply["RETR"] = "+9223372036854775807 bytes"; });
    auto cli = client();
    const long before = reset_peak_kib();
    EXPECT_NE(login(*cli, "alice", kAliceDn, kBoundTimeOut), 0);
    const long peak = peak_kib();
    if (before > 0 && peak > 0) {
        EXPECT_LT(peak - before, 8 * 1024);
    }
    EXPECT_EQ(cli->connected, 0);
    ASSERT_TRUE(server_->idle(60000));
    const auto s = server_->sessions();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_FALSE(s[0].loggedIn);
    // Dropped at the refusal: no SEND for the node, nor anything after it.
    ASSERT_FALSE(s[0].commands.empty());
    EXPECT_EQ(s[0].commands.back().line.rfind("RETR $$Certificate$$", 0), 0u) << dump();
    // The next login on the same object reads the certificate as it is.
    EXPECT_EQ(login(*cli), 0) << dump();
}

// Memory that runs out in the middle of a listing drops the connection as a bound does: the
// rest of the listing is never read as the replies of later commands.
TEST_F(HostileServerTest, ListingThatCannotGrowDropsTheConnection) {
    // The first array is made; it never grows.
    class NoGrowth : public TSVNodes {
    protected:
        VNode** GrowList(VNode** array, size_t entries) override {
            return array ? nullptr : TSVNodes::GrowList(array, entries);
        }
    };
    NoGrowth cli;
    cli.SetStore(c("ldap://"), 0, 3600);
    ASSERT_EQ(login(cli), 0);
    ASSERT_EQ(cli.ChangeDir(c("dwn")), 0);
    // The first array holds 1024 entries, whatever the count announces.
    std::vector<std::string> lines = {"+2000 entries"};
    for (int i = 0; i < 1100; ++i) lines.push_back(listing_line("n" + std::to_string(i)));
    fault([&](msgserver::Faults& f) { f.listing["LIST V"] = lines; });
    EXPECT_EQ(cli.List(1), VN_ERR_ALLOC);
    EXPECT_EQ(cli.count, 1024);  // what fitted the first array stays
    EXPECT_EQ(cli.connected, 0);
    EXPECT_EQ(cli.ChangeDir(c("..")), VN_ERR_NOT_CONNECTED);
}

}  // namespace
}  // namespace zelto::test
