// Exchange handles on the test message server: the open with its directory, listings,
// directory rules, message information over the line protocol, the farewell at close, and
// an abort from another thread ending a wait at once.
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "carch_api.h"
#include "exchange/exchange_fixture.h"
#include "exchange/server_store_fixture.h"
#include "support/archive/archive_image.h"
#include "support/pki/pkix_extensions.h"

namespace zelto::test {
namespace {

// The sessions read and fill the certificate cache in an IPC namespace of their own (when
// allowed), never the host's.
const bool kOwnIpc = unshare(CLONE_NEWIPC) == 0;

bool has_command(const std::vector<std::string>& cmds, const std::string& line) {
    for (const auto& c : cmds)
        if (c == line) return true;
    return false;
}

class ExchangeRemoteTest : public ServerStoreTest {
protected:
    // Opens a handle as alice (the certificate store falls back to the server at once).
    int open(Handle& h, int dirtype, const std::string& port = "") {
        (void)kOwnIpc;
        const std::string p = port.empty() ? std::to_string(server_->port()) : port;
        std::memset(reply_, 0, sizeof reply_);
        return vcOpenRemote(h.out(), ServerStoreTest::c(server_->ip()), ServerStoreTest::c(p), ServerStoreTest::c("alice"),
                            ServerStoreTest::c(kAliceDn), dirtype, 20, 300, reply_, ServerStoreTest::c("ldap://"), 0,
                            3600, 0, ServerStoreTest::c(""), 0, ServerStoreTest::c(""), ServerStoreTest::c(""),
                            ServerStoreTest::c(""));
    }

    std::vector<std::string> last_session() {
        server_->idle(60000);
        const auto s = server_->sessions();
        return s.empty() ? std::vector<std::string>{} : commands(s.size() - 1);
    }

    char reply_[VC_DN_SIZE];
};

TEST_F(ExchangeRemoteTest, OpenEntersTheFolderOfItsTypeAndKeepsTheConnection) {
    struct Case {
        int dirtype;
        const char* cdir;  // nullptr: no CDIR at all
    } cases[] = {{0, "CDIR dwn"}, {1, "CDIR upl"}, {2, "CDIR $DESKTOP$"}, {3, nullptr}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.dirtype);
        Handle h;
        ASSERT_EQ(open(h, k.dirtype), 0) << dump();
        EXPECT_STREQ(reply_, kServerDn);
        EXPECT_STREQ(h.pipe()->serverId, kServerDn);
        EXPECT_EQ(vcIsRemote(h.get()), 1);
        EXPECT_EQ(h.pipe()->serverDir, k.dirtype);
        EXPECT_STREQ(h.pipe()->peerIp, "127.0.0.1");
        EXPECT_GE(h.pipe()->sockFd, 0);
        EXPECT_GT(h.pipe()->receivedBytes, 0u);
        EXPECT_STREQ(h.pipe()->mydn, kAliceDn);
        EXPECT_STREQ(h.pipe()->prof, "alice");
        ASSERT_EQ(h.close(), 0);
        const auto cmds = last_session();
        bool anyCdir = false;
        for (const auto& c : cmds) anyCdir |= c.rfind("CDIR", 0) == 0;
        if (k.cdir) EXPECT_TRUE(has_command(cmds, k.cdir)) << dump();
        else EXPECT_FALSE(anyCdir) << dump();
        EXPECT_EQ(cmds.back(), "DONE");  // the close says farewell
    }
}

TEST_F(ExchangeRemoteTest, FailedOpensLeaveTheirCodeAndNothingElse) {
    Handle h;
    // A folder that cannot be entered: the server refuses the CDIR, the open gives 2001.
    ASSERT_EQ(rmdir(server_->folder("alice", "upl").c_str()), 0);
    EXPECT_EQ(open(h, 1), 2001);
    EXPECT_EQ(vcGetLastError(nullptr), 128);
    EXPECT_EQ(h.get(), nullptr);

    // A refused login: 1000 + its code.
    fault([](msgserver::Faults& f) { f.reply["GREETING"] = "-[132] closed for the night"; });
    EXPECT_EQ(open(h, 0), 1137);
    EXPECT_EQ(vcGetLastError(nullptr), 137);
    EXPECT_EQ(h.get(), nullptr);

    // A DN longer than the handle keeps is refused before anything is sent.
    const size_t before = server_->sessions().size();
    void* raw = nullptr;
    std::string longDn(5000, 'x');
    EXPECT_EQ(vcOpenRemote(&raw, c(server_->ip()), c(std::to_string(server_->port())), c("alice"), &longDn[0], 0, 20,
                           300, reply_, c("ldap://"), 0, 3600, 0, c(""), 0, c(""), c(""), c("")),
              2028);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(server_->sessions().size(), before);
}

// A login refuses a message server whose certificates carry a critical extension the library
// does not recognise, before its session key goes out: vcOpenRemote answers 1288 (288, the
// verifier's code for the server's certificate) and the server never receives ACCT. The twin,
// the same extension not critical, logs in.
TEST_F(ExchangeRemoteTest, ALoginRefusesAServerWithAnUnrecognisedCriticalExtension) {
    const struct {
        const char* server;
        bool critical;
        int code;
    } rows[] = {
        {"srv-critical", true, 1000 + CRTV_ERR_CRITICAL_EXTENSION},
        {"srv-private", false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.server);
        ASSERT_EQ(ServerPki::get().party(row.server, {pkix::private_extension(row.critical)}), "");
        const std::string dn = std::string("C=KZ;O=Zelto Test;CN=") + row.server;
        server_ = startServer("127.0.0.1", {row.server, dn});
        ASSERT_NE(server_, nullptr);
        Handle h;
        EXPECT_EQ(open(h, 3), row.code) << dump();
        if (row.code) {
            EXPECT_EQ(vcGetLastError(nullptr), row.code - 1000);
        }
        ASSERT_EQ(h.close(), 0);
        bool acct = false;
        for (const auto& c : last_session()) acct |= c.rfind("ACCT", 0) == 0;
        EXPECT_EQ(acct, row.code == 0) << dump();
    }
}

TEST_F(ExchangeRemoteTest, ListingDirectoriesAndParameters) {
    ArchiveImage img(ARCH_TYPE_SIGNED);
    img.setPriority(4);
    img.setSignature(std::vector<uint8_t>(30, 1));
    put_file(server_->folder("alice", "dwn") + "/one.cms", img.bytes());
    put_file(server_->folder("alice", "dwn") + "/two.cms", std::vector<uint8_t>(5, 2));

    Handle h;
    ASSERT_EQ(open(h, 0), 0) << dump();
    VcListItem* items = nullptr;
    int n = 0;
    char keys[] = "pN";
    ASSERT_EQ(vcList(h.get(), keys, &items, &n), 0) << dump();
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(items[0].name, "one.cms");
    EXPECT_EQ(items[0].size, img.bytes().size());
    EXPECT_EQ(items[0].kind, 1);
    EXPECT_STREQ(items[1].name, "two.cms");
    EXPECT_EQ(items[1].size, 5u);

    char up[] = "..", dwn[] = "dwn", bad[] = "../etc", desk[] = "$DESKTOP$";
    EXPECT_EQ(vcChangeDir(h.get(), up), 0);
    EXPECT_EQ(vcChangeDir(h.get(), dwn), 0);
    EXPECT_EQ(vcChangeDir(h.get(), bad), 2001);
    EXPECT_EQ(vcGetLastError(h.get()), 127);
    EXPECT_EQ(vcChangeDir(h.get(), desk), 2001);
    char missing[] = "upl";
    ASSERT_EQ(rmdir(server_->folder("alice", "upl").c_str()), 0);
    EXPECT_EQ(vcChangeDir(h.get(), up), 0);
    EXPECT_EQ(vcChangeDir(h.get(), missing), 2003);
    EXPECT_EQ(vcGetLastError(h.get()), 128);

    char rep[] = "/tmp";
    int flags = 1, seconds = 30;
    EXPECT_EQ(vcSetParam(h.get(), 14, rep, 60, 0), 2028);
    EXPECT_EQ(vcSetParam(h.get(), 10, &flags, 0, 0), 0);
    EXPECT_EQ(vcSetParam(h.get(), 12, &seconds, 0, 0), 0);
    char url[] = "ldap://127.0.0.1:1";
    EXPECT_EQ(vcSetParam(h.get(), 1, url, 0, 0), 0);
    // The store set last is the one the signer checks of receives ask; one the archive
    // handle of that check could not take is refused, the one before kept.
    EXPECT_STREQ(h.pipe()->storeHost, url);
    EXPECT_EQ(h.pipe()->storePort, 0);
    std::string tooLong = std::string(url) + "/" + std::string(CARCH_STORE_URL_MAX, 'o');
    EXPECT_EQ(vcSetParam(h.get(), 1, &tooLong[0], 0, 0), VC_ERR_PARAM);
    EXPECT_STREQ(h.pipe()->storeHost, url);
    ASSERT_EQ(h.close(), 0);

    const auto cmds = last_session();
    EXPECT_TRUE(has_command(cmds, "LIST P .")) << dump();
    EXPECT_TRUE(has_command(cmds, "CDIR ..")) << dump();
    EXPECT_FALSE(has_command(cmds, "CDIR ../etc")) << dump();
    EXPECT_FALSE(has_command(cmds, "CDIR $DESKTOP$")) << dump();

    // On the desktop handle only desktop folders are sent.
    Handle d;
    ASSERT_EQ(open(d, 2), 0) << dump();
    char sub[] = "$DESKTOP$/inbox";
    EXPECT_EQ(vcChangeDir(d.get(), dwn), 2001);
    EXPECT_EQ(vcChangeDir(d.get(), sub), 2003);  // sent, and refused by the server
    ASSERT_EQ(d.close(), 0);
    EXPECT_TRUE(has_command(last_session(), "CDIR $DESKTOP$/inbox")) << dump();
}

TEST_F(ExchangeRemoteTest, MessageInformationOverTheLineProtocol) {
    ArchiveImage img(ARCH_TYPE_SIGNED | ARCH_TYPE_ENVELOPED);
    img.setComment(std::string(150, 'm'));
    img.addFile("a.txt", std::vector<uint8_t>(3000, 'a'));
    std::vector<uint8_t> env(500), sign(700);
    for (size_t i = 0; i < env.size(); ++i) env[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < sign.size(); ++i) sign[i] = static_cast<uint8_t>(i * 3);
    img.setEnvelope(env);
    img.setSignature(sign);
    put_file(server_->folder("alice", "dwn") + "/m.cms", img.bytes());

    Handle h;
    ASSERT_EQ(open(h, 0), 0) << dump();
    unsigned char *e = nullptr, *s = nullptr;
    long el = 0, sl = 0;
    char memo[VC_MEMO_SIZE];
    char name[] = "m.cms";
    ASSERT_EQ(vcGetInfoMessageEx(h.get(), name, &e, &el, &s, &sl, memo), 0) << dump();
    EXPECT_EQ(std::vector<uint8_t>(e, e + el), env);
    EXPECT_EQ(std::vector<uint8_t>(s, s + sl), sign);
    EXPECT_EQ(std::string(memo), std::string(124, 'm') + "...");
    char none[] = "none.cms";
    EXPECT_EQ(vcGetInfoMessage(h.get(), none, &e, &el, &s, &sl), 2005);
    EXPECT_NE(vcGetLastError(h.get()), 0);
    // The session goes on after the refusal.
    ASSERT_EQ(vcGetInfoMessage(h.get(), name, &e, &el, &s, &sl), 0) << dump();
    EXPECT_EQ(std::vector<uint8_t>(s, s + sl), sign);
}

// vcAbort from another thread ends a listing whose reply never comes at once, not after the
// session's 20-second time-out; the owner then closes the handle.
TEST_F(ExchangeRemoteTest, ParallelAbortEndsAWaitAtOnce) {
    Handle h;
    ASSERT_EQ(open(h, 0), 0) << dump();
    fault([](msgserver::Faults& f) { f.stallAt = "LIST V"; });
    int rc = -1;
    const auto start = std::chrono::steady_clock::now();
    std::thread owner([&] {
        VcListItem* items = nullptr;
        int n = 0;
        rc = vcList(h.get(), nullptr, &items, &n);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(vcAbort(h.get()), 0);
    owner.join();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rc, 2002);
    EXPECT_LT(took, std::chrono::seconds(10));
    VcListItem* items = nullptr;
    int n = 0;
    EXPECT_EQ(vcList(h.get(), nullptr, &items, &n), 2002);
    EXPECT_EQ(h.close(), 0);
}

// Owners open remote handles, list and close them while other threads abort whatever handle
// they see: an abort that finds a handle in its close reaches the connection only while the
// close has not yet taken the store away. Every open and close succeeds; a listing is done or
// aborted.
TEST_F(ExchangeRemoteTest, ParallelAbortsRaceRemoteCloses) {
    constexpr int kOwners = 3;
    std::atomic<void*> published[kOwners];
    for (auto& p : published) p.store(nullptr);
    std::atomic<bool> done{false};
    std::vector<std::string> faults[kOwners];
    // The texts of the open, made here: the fixture's keeper of texts is for one thread.
    char* ip = ServerStoreTest::c(server_->ip());
    char* port = ServerStoreTest::c(std::to_string(server_->port()));
    char* user = ServerStoreTest::c("alice");
    char* dn = ServerStoreTest::c(kAliceDn);
    char* store = ServerStoreTest::c("ldap://");
    char* none = ServerStoreTest::c("");

    std::vector<std::thread> owners;
    for (int t = 0; t < kOwners; ++t)
        owners.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                void* h = nullptr;
                char reply[VC_DN_SIZE] = "";
                int rc = vcOpenRemote(&h, ip, port, user, dn, 0, 20, 300, reply, store, 0, 3600, 0, none, 0, none,
                                      none, none);
                if (rc != 0) {
                    faults[t].push_back("open " + std::to_string(rc));
                    continue;
                }
                // A handle is shown to the aborters for its listing, for its close with the
                // farewell on a live connection, or for its close after the connection was
                // dropped (as a failed transfer leaves it), a close with no farewell to wait for.
                const int kind = i % 3;
                if (kind == 0) published[t].store(h);
                VcListItem* items = nullptr;
                int n = 0;
                rc = vcList(h, nullptr, &items, &n);
                if (rc != 0 && rc != VC_ERR_ABORTED) faults[t].push_back("list " + std::to_string(rc));
                if (kind == 2) static_cast<TSVNodes*>(static_cast<PIPE_STRUCT*>(h)->store)->Abandon(0);
                published[t].store(kind != 0 ? h : nullptr);
                if ((rc = vcClose(h)) != 0) faults[t].push_back("close " + std::to_string(rc));
                published[t].store(nullptr);
            }
        });
    std::atomic<int> badAborts{0};
    std::vector<std::thread> aborters;
    for (int a = 0; a < 2; ++a)
        aborters.emplace_back([&] {
            while (!done.load())
                for (auto& p : published) {
                    const int rc = vcAbort(p.load());
                    if (rc != 0 && rc != VC_ERR_HANDLE) badAborts++;
                }
        });
    for (auto& t : owners) t.join();
    done = true;
    for (auto& t : aborters) t.join();
    EXPECT_EQ(badAborts.load(), 0);
    for (const auto& f : faults) EXPECT_TRUE(f.empty()) << ::testing::PrintToString(f);
}

}  // namespace
}  // namespace zelto::test
