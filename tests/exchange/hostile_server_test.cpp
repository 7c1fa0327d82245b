// The server node store against a hostile message server: listings without end (fast, slow,
// of refused lines), sizes that are no numbers and certificate nodes larger than any
// certificate. Each call ends within the store's time-out, memory stays flat, the refusal has
// its code, and the connection is dropped so that nothing the server still sends is read as a
// later reply; the same store object then logs in again on a clean connection.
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

// A short time-out for the logins of these tests: every call must end within it.
constexpr int kTimeOut = 2;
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
    // Runs op on a store logged in with the short time-out and in "dwn" after fault is set,
    // and checks what every hostile case must keep to.
    void expectCutOff(const std::function<void(msgserver::Faults&)>& f, const std::function<int(TSVNodes&)>& op,
                      int code, long maxKib) {
        (void)kOwnIpc;
        auto cli = client();
        ASSERT_EQ(login(*cli, "alice", kAliceDn, kTimeOut), 0) << dump();
        ASSERT_EQ(cli->ChangeDir(c("dwn")), 0);
        fault(f);
        const long before = reset_peak_kib();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(op(*cli), code);
        const auto took = std::chrono::steady_clock::now() - start;
        const long peak = peak_kib();
        EXPECT_LT(took, std::chrono::seconds(kTimeOut) + kMargin);
        if (before > 0 && peak > 0) {
            EXPECT_LT(peak - before, maxKib) << "KiB taken by the call";
        }
        // Dropped: nothing more is read from that connection, and the server sees it go.
        EXPECT_EQ(cli->connected, 0);
        EXPECT_EQ(cli->openState, -1);
        EXPECT_EQ(cli->ChangeDir(c("..")), VN_ERR_NOT_CONNECTED);
        EXPECT_TRUE(server_->idle(5000)) << dump();
        // The same object logs in again: nothing of the old connection is taken for the new
        // server's greeting or replies.
        ASSERT_EQ(login(*cli, "alice", kAliceDn, kTimeOut), 0) << dump();
        EXPECT_EQ(cli->ChangeDir(c("upl")), 0);
        EXPECT_TRUE(cli->isConnect());
    }
};

TEST_F(HostileServerTest, EndlessListingsAreCutOff) {
    struct Case {
        const char* what;
        std::string line;
        int pauseMs;
        int code;
    };
    const Case cases[] = {
        {"short lines", listing_line("n"), 0, VN_ERR_RESPONSE_SIZE},          // the line bound
        {"long lines", listing_line(std::string(440, 'n')), 0, VN_ERR_RESPONSE_SIZE},  // the byte bound
        {"refused lines", "x", 0, VN_ERR_RESPONSE_SIZE},  // refused lines count as well
        {"one line every 50 ms", listing_line("slow"), 50, VN_ERR_TIMEOUT},   // the call's time
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        expectCutOff(
            [&](msgserver::Faults& f) {
                f.endlessListing = k.line;
                f.endlessPauseMs = k.pauseMs;
            },
            [](TSVNodes& s) { return s.List(1); }, k.code, 96 * 1024);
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
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(login(*cli, "alice", kAliceDn, kTimeOut), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kTimeOut) + kMargin);
    const long peak = peak_kib();
    if (before > 0 && peak > 0) {
        EXPECT_LT(peak - before, 8 * 1024);
    }
    EXPECT_EQ(cli->connected, 0);
    ASSERT_TRUE(server_->idle(5000));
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
    std::vector<std::string> lines = {"+0 entries"};
    for (int i = 0; i < 300; ++i) lines.push_back(listing_line("n" + std::to_string(i)));
    fault([&](msgserver::Faults& f) { f.listing["LIST V"] = lines; });
    EXPECT_EQ(cli.List(1), VN_ERR_ALLOC);
    EXPECT_EQ(cli.count, 256);  // what fitted the first array stays
    EXPECT_EQ(cli.connected, 0);
    EXPECT_EQ(cli.ChangeDir(c("..")), VN_ERR_NOT_CONNECTED);
}

}  // namespace
}  // namespace zelto::test
