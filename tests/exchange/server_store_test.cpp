// The server node store against the test message server: the login and its refusals, the
// reply codes, listings (also hostile ones), transfers, uploads with their final replies,
// routing and confirmations, and dropped connections.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "exchange/server_store_fixture.h"
#include "support/peers/ldap_responder.h"
#include "support/peers/loopback.h"
#include "support/pki/session_crl_rollover.h"
#include "tauth.h"
#include "tcms_builders.h"
#include "tcms_simple.h"
#include "tcrtsimple.h"
#include "tsock.h"

namespace {

using namespace zelto::test;

// The sessions of this program read and fill the certificate cache in an IPC namespace of
// their own (when allowed), never the host's.
const bool kOwnIpc = unshare(CLONE_NEWIPC) == 0;

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

TEST_F(ServerStoreTest, LoginSendsItsLinesAndProtectsWhatFollows) {
    (void)kOwnIpc;
    auto cli = client();
    char ver[] = "ZeltoTest 1.0";
    cli->SetVersion(ver);
    ASSERT_EQ(login(*cli), 0) << dump();
    EXPECT_STREQ(identity_, kServerDn);
    EXPECT_EQ(cli->secure, 1);
    EXPECT_EQ(cli->connected, 1);
    EXPECT_TRUE(cli->isConnect());
    EXPECT_EQ(cli->Disconnect(), 0);
    EXPECT_EQ(cli->connected, 0);
    ASSERT_TRUE(server_->idle(60000));

    const auto s = server_->sessions();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].dn, kAliceDn);
    EXPECT_TRUE(s[0].loggedIn);
    const auto& cmds = s[0].commands;
    ASSERT_GE(cmds.size(), 5u);
    // USER carries the DN, the system text, the local time and the version.
    EXPECT_EQ(cmds[0].line.rfind(std::string("USER ") + kAliceDn + "# OS=[", 0), 0u) << cmds[0].line;
    EXPECT_NE(cmds[0].line.find("] LT=["), std::string::npos);
    EXPECT_EQ(cmds[0].line.substr(cmds[0].line.size() - 14), "]ZeltoTest 1.0");
    EXPECT_EQ(cmds[1].line.rfind("PASS ", 0), 0u);
    // The server's certificate comes from the server itself, before the keys are exchanged.
    EXPECT_EQ(cmds[2].line.rfind(std::string("RETR $$Certificate$$") + kServerDn + "$SER$", 0), 0u) << cmds[2].line;
    EXPECT_EQ(cmds[3].line, "SEND");
    EXPECT_EQ(cmds[4].line.rfind("ACCT ", 0), 0u);
    // From SITE IDLE on every command carries a MAC that checks: NOOP and the farewell.
    const auto idle = std::find_if(cmds.begin(), cmds.end(), [](const auto& c) { return c.line == "SITE IDLE 300"; });
    ASSERT_NE(idle, cmds.end());
    for (auto it = cmds.begin(); it != idle; ++it) EXPECT_FALSE(it->mac) << it->line;
    ASSERT_EQ(cmds.end() - idle, 3);
    EXPECT_EQ(idle[1].line, "NOOP");
    EXPECT_EQ(idle[2].line, "DONE");
    for (auto it = idle; it != cmds.end(); ++it) EXPECT_TRUE(it->mac && it->macOk) << it->line;
    EXPECT_EQ(s[0].end, "DONE ");
}

TEST_F(ServerStoreTest, SecondLoginOnTheSameObjectStartsFreshMacChains) {
    auto cli = client();
    ASSERT_EQ(login(*cli), 0);
    ASSERT_EQ(cli->ChangeDir(c("dwn")), 0);
    // The second login closes the first session and protects the new one with new keys.
    ASSERT_EQ(login(*cli, "bob", kBobDn), 0);
    EXPECT_EQ(cli->ChangeDir(c("upl")), 0);
    EXPECT_TRUE(cli->isConnect());
    cli.reset();
    ASSERT_TRUE(server_->idle(60000));
    const auto s = server_->sessions();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].end, "DONE ");
    EXPECT_EQ(s[1].dn, kBobDn);
    for (const auto& cmd : s[1].commands) {
        if (cmd.mac) {
            EXPECT_TRUE(cmd.macOk) << cmd.line;
        }
    }
}

TEST_F(ServerStoreTest, OutOfRangeTimesSendNothing) {
    auto cli = client();
    for (auto [timeout, idle] : {std::pair{0, 300}, {1801, 300}, {20, 59}, {20, 3601}})
        EXPECT_EQ(login(*cli, "alice", kAliceDn, timeout, idle), VN_ERR_TIMEOUT_PARAM) << timeout << " " << idle;
    EXPECT_TRUE(server_->sessions().empty());
    // Operations before any login.
    EXPECT_EQ(cli->ChangeDir(c("dwn")), VN_ERR_NOT_CONNECTED);
    EXPECT_EQ(cli->List(1), VN_ERR_NOT_CONNECTED);
    EXPECT_FALSE(cli->isConnect());
    EXPECT_EQ(cli->Connect(c("/tmp")), -1);
}

TEST_F(ServerStoreTest, RefusedLoginsEndWithAnUnprotectedDone) {
    struct Case {
        const char* step;
        std::string reply;
        int code;
        const char* done;
    };
    const std::string longPart(128, 'A');
    const Case cases[] = {
        {"GREETING", "-[132] server busy", VN_ERR_UNAVAILABLE, "DONE 132"},
        {"USER", "-[132] user blocked 138", VN_ERR_BLOCKED, "DONE 138"},
        {"USER", "-[132] login from 139 another address", VN_ERR_OTHER_ADDRESS, "DONE 139"},
        {"USER", "-[132] refused", VN_ERR_NEGATIVE, "DONE 132"},
        {"USER", "-[128] unknown user", VN_ERR_NOT_EXIST, "DONE 128"},
        {"USER", "", VN_ERR_READ, "DONE 124"},  // no sign, so no identity after it
        {"PASS", "+", VN_ERR_READ, "DONE 124"},
        {"PASS", "+ " + longPart + " " + longPart, VN_ERR_RESPONSE_SIZE, "DONE 131"},
        {"PASS", "-[127] serials", VN_ERR_ACCESS, "DONE 127"},
        {"ACCT", "+not*base64", 89, "DONE 89"},
        {"ACCT", "", VN_ERR_READ, "DONE 124"},
    };
    size_t session = 0;
    for (const Case& k : cases) {
        fault([&](zelto::msgserver::Faults& f) { f.reply[k.step] = k.reply; });
        auto cli = client();
        EXPECT_EQ(login(*cli), k.code) << k.step << " " << k.reply;
        EXPECT_EQ(cli->connected, 0);
        ASSERT_TRUE(server_->idle(60000));
        const auto s = server_->sessions();
        ASSERT_EQ(s.size(), session + 1);
        EXPECT_FALSE(s[session].loggedIn);
        ASSERT_FALSE(s[session].commands.empty());
        EXPECT_EQ(s[session].commands.back().line, k.done) << k.reply;
        EXPECT_FALSE(s[session].commands.back().mac);
        ++session;
    }
}

TEST_F(ServerStoreTest, NegativeRepliesGiveTheirCodeOrOneOfTheirOwn) {
    auto cli = client();
    ASSERT_EQ(login(*cli), 0);
    const std::pair<const char*, int> cases[] = {
        {"-[127] not allowed", 127}, {"-[45] first [7] second", 45}, {"-[128 unclosed", 128},
        {"- no code at all", VN_ERR_NO_CODE}, {"-[0] zero", VN_ERR_NO_CODE}, {"-[abc] letters", VN_ERR_NO_CODE},
        {"-[ unclosed", VN_ERR_NO_CODE}, {"-[] empty brackets", VN_ERR_NO_CODE}, {"+[127] positive", 0},
    };
    for (auto [reply, code] : cases) {
        fault([&](zelto::msgserver::Faults& f) { f.reply["CDIR"] = reply; });
        EXPECT_EQ(cli->ChangeDir(c("dwn")), code) << reply;
    }
    // None of them dropped the session (protected replies hold at least 19 characters, so
    // the texts above are long enough).
    EXPECT_TRUE(cli->isConnect());
}

TEST_F(ServerStoreTest, RepliesThatDoNotCheckFailWithTheSessionCode) {
    auto cli = client();
    ASSERT_EQ(login(*cli), 0);
    fault([](zelto::msgserver::Faults& f) { f.wrongMac = true; });
    EXPECT_EQ(cli->ChangeDir(c("dwn")), 102);
    // Both ends took the reply into their chains: the session goes on.
    EXPECT_EQ(cli->ChangeDir(c("..")), 0);
    fault([](zelto::msgserver::Faults& f) { f.reply["CDIR"] = "+ok"; });
    EXPECT_EQ(cli->ChangeDir(c("dwn")), 97);
    // A reply line over 4095 bytes drops the connection.
    fault([](zelto::msgserver::Faults& f) { f.reply["NOOP"] = "+" + std::string(5000, 'x'); });
    EXPECT_FALSE(cli->isConnect());
    EXPECT_EQ(cli->connected, 0);
    EXPECT_EQ(cli->ChangeDir(c("dwn")), VN_ERR_NOT_CONNECTED);
}

TEST_F(ServerStoreTest, LostConnectionsAndTimeOuts) {
    // The server closes at a command, answers nothing, or announces a size past the
    // unsigned range (the caller would size its buffer from it).
    struct Case {
        std::function<void(zelto::msgserver::Faults&)> fault;
        std::function<int(TSVNodes&)> op;
        int code;
    };
    const Case cases[] = {
        {[](auto& f) { f.dropAt = "KILL"; }, [](TSVNodes& s) { return s.DelNode(c("x.bin")); }, VN_ERR_CLOSED},
        {[](auto& f) { f.stallAt = "CDIR"; },
         [](TSVNodes& s) {
             s.sock->SetTOut(1);  // the store's time-out, shortened after the login
             return s.ChangeDir(c("upl"));
         },
         VN_ERR_TIMEOUT},
        {[](auto& f) { f.reply["RETR"] = "+18446744073709551616 bytes"; },
         [](TSVNodes& s) {
             unsigned long size = 0;
             return s.OpenNode(c("x.bin"), &size, VN_OPEN_READ);
         },
         VN_ERR_READ},
    };
    for (const Case& k : cases) {
        auto cli = client();
        ASSERT_EQ(login(*cli), 0);
        ASSERT_EQ(cli->ChangeDir(c("dwn")), 0);
        fault(k.fault);
        EXPECT_EQ(k.op(*cli), k.code);
        EXPECT_EQ(cli->connected, 0);
        EXPECT_EQ(cli->openState, -1);
        EXPECT_EQ(cli->ChangeDir(c("..")), VN_ERR_NOT_CONNECTED);
    }
}

// The connections a listening socket holds, answered or not: each is taken and closed.
int connections_taken(int listenFd) {
    fcntl(listenFd, F_SETFL, fcntl(listenFd, F_GETFL) | O_NONBLOCK);
    int n = 0;
    for (int fd; (fd = accept(listenFd, nullptr, nullptr)) >= 0; ++n) close(fd);
    return n;
}

// Both steps of the login's key exchange need the server's certificate, and the login asks
// its directory for it once: a directory that accepts and never answers holds the login for
// one store time-out (shortened here), after which the server's own certificate node
// serves; a directory that answers is searched once and its certificate serves both steps.
TEST_F(ServerStoreTest, TheLoginAsksItsDirectoryOnceForTheServersCertificate) {
    constexpr int kStoreTimeOut = 2;
    const auto& srv = ServerPki::get().certs("srv");
    const auto certificate_nodes = [this] {
        int n = 0;
        for (const std::string& line : commands(server_->sessions().size() - 1))
            n += line.find(VN_CERT_NODE_PREFIX) != std::string::npos;
        return n;
    };
    {
        SCOPED_TRACE("a directory that accepts and never answers");
        int port = 0;
        const int silent = listen_loopback(&port);
        ASSERT_GE(silent, 0);
        auto cli = std::make_unique<TSVNodes>();
        cli->SetStore(c("127.0.0.1"), port, 3600);
        cli->auth->cmsSigned->store->SetTimeOut(kStoreTimeOut);
        EXPECT_EQ(login(*cli), 0) << dump();
        EXPECT_EQ(connections_taken(silent), 1);
        EXPECT_EQ(certificate_nodes(), 1);
        close(silent);
    }
    {
        SCOPED_TRACE("a directory that answers");
        const auto entry_and_done = [&srv](const LdapRequest& r) {
            const Bytes values = cat({tlv(0x04, srv.sig), tlv(0x04, srv.exch)});
            const Bytes attrs = tlv(0x30, tlv(0x30, cat({tlv(0x04, text("userCertificate;binary")), tlv(0x31, values)})));
            return cat({ldap_message(r.msgId, tlv(0x64, cat({tlv(0x04, text("cn=srv,o=Zelto Test,c=KZ")), attrs}))),
                        ldap_message(r.msgId, ldap_result(0x65, 0))});
        };
        // A second search would be answered as well.
        LdapResponder dir({reply_bind(0), entry_and_done, entry_and_done});
        auto cli = std::make_unique<TSVNodes>();
        cli->SetStore(c("127.0.0.1"), dir.port(), 3600);
        cli->auth->cmsSigned->store->SetTimeOut(kStoreTimeOut);
        EXPECT_EQ(login(*cli), 0) << dump();
        int searches = 0;
        for (const LdapRequest& r : dir.requests()) searches += r.op == 0x63;
        EXPECT_EQ(searches, 1);
        EXPECT_EQ(certificate_nodes(), 0);
    }
}

TEST_F(ServerStoreTest, PriorityListingFallsBackWhenRefused) {
    auto cli = in("upl");
    ASSERT_EQ(put(*cli, "m.bin", "message"), 0);
    ASSERT_EQ(cli->List(3), 0);
    // The message and the server's confirmation of it.
    ASSERT_EQ(cli->count, 2);
    fault([](zelto::msgserver::Faults& f) { f.reply["LIST P"] = "-[127] no priorities here"; });
    ASSERT_EQ(cli->List(3), 0);
    ASSERT_EQ(cli->count, 2);
    EXPECT_TRUE(cli->isConnect());
    const auto cmds = commands(0);
    const auto p = std::find(cmds.rbegin(), cmds.rend(), "LIST P .");
    ASSERT_NE(p, cmds.rend());
    EXPECT_EQ(*(p - 1), "LIST V .");
    // A refusal whose MAC does not check ends the listing with the session code.
    fault([](zelto::msgserver::Faults& f) {
        f.reply["LIST P"] = "-[127] no priorities here";
        f.wrongMac = true;
    });
    EXPECT_EQ(cli->List(3), 102);
    EXPECT_EQ(cli->count, 0);
}

TEST_F(ServerStoreTest, HostileListingsStayInsideTheArray) {
    auto cli = in("dwn");
    char prefix[128];
    std::snprintf(prefix, sizeof prefix, "%s %3d %-8s %-8s %8llu %s %2d %s ", "-rw-------", 1, "alice", "staff", 12ull,
                  "Jan", 5, " 2020");
    const std::string good = prefix;
    auto lines = [&](const std::string& first, int n) {
        std::vector<std::string> v = {first};
        for (int i = 0; i < n; ++i) v.push_back(good + "n" + std::to_string(i));
        return v;
    };
    struct Case {
        std::vector<std::string> lines;
        int count;
    };
    std::vector<Case> cases = {
        {lines("+3 entries", 5), 5},
        {lines("+2147483647 entries", 2), 2},
        // More than the count and than the first array, within the spare room, and no blank
        // in the first line.
        {lines("+1000", 1200), 1200},
        {lines("+x", 1), 1},
    };
    // Refused lines are skipped: too short, eight fields, a type field of nine characters.
    Case refused = {lines("+4 entries", 1), 1};
    refused.lines.push_back(good.substr(0, 54));
    refused.lines.push_back("-rw------- 1 alice staff 12 Jan 5 2020xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
    refused.lines.push_back("-rw------    1 alice    staff         12 Jan  5  2020 nine-char-type");
    cases.push_back(refused);
    for (const Case& k : cases) {
        fault([&](zelto::msgserver::Faults& f) { f.listing["LIST V"] = k.lines; });
        ASSERT_EQ(cli->List(1), 0) << k.lines[0];
        ASSERT_EQ(cli->count, k.count) << k.lines[0];
        for (int i = 0; i < cli->count; ++i) ASSERT_NE(cli->list[i]->name, nullptr);
        EXPECT_EQ(cli->Sort(nullptr), 0);
    }
    // Names with blanks, "/", "..", absolute names and a false priority suffix stay names.
    fault([&](zelto::msgserver::Faults& f) {
        f.listing["LIST V"] = {"+4 entries", good + "a b", good + "../x", good + "/etc/passwd", good + "name *[9]"};
    });
    ASSERT_EQ(cli->List(1), 0);
    ASSERT_EQ(cli->count, 4);
    EXPECT_STREQ(cli->list[0]->name, "a b");
    EXPECT_STREQ(cli->list[1]->name, "../x");
    EXPECT_STREQ(cli->list[2]->name, "/etc/passwd");
    EXPECT_STREQ(cli->list[3]->name, "name *[9]");
    // The store hands such names to the server as they are: it keeps no local paths.
    fault([](zelto::msgserver::Faults& f) { f.hostileNodes["../x"] = {'h', 'i'}; });
    std::string hostile;
    ASSERT_EQ(get(*cli, "../x", &hostile), 0);
    EXPECT_EQ(hostile, "hi");
    // A listing line over 4095 bytes drops the connection, keeping what was read.
    fault([&](zelto::msgserver::Faults& f) { f.listing["LIST V"] = {"+2 entries", good + "ok", good + std::string(5000, 'y')}; });
    EXPECT_EQ(cli->List(1), VN_ERR_READ);
    EXPECT_EQ(cli->count, 1);
    EXPECT_EQ(cli->connected, 0);
}

TEST_F(ServerStoreTest, OpenModesAndTheSendCommand) {
    auto cli = in("dwn");
    const std::string data(1000, 'd');
    ASSERT_EQ(put(*cli, "d.bin", data), 0);
    const size_t before = commands(0).size();
    unsigned long size = 10;
    // A write without create, overwrite or append sends nothing.
    EXPECT_EQ(cli->OpenNode(c("d.bin"), &size, VN_OPEN_WRITE), VN_ERR_ACCESS);
    EXPECT_EQ(commands(0).size(), before);

    // The size asked at open goes with SEND; 0 asks for everything.
    size = 500;
    ASSERT_EQ(cli->OpenNode(c("d.bin"), &size, VN_OPEN_READ), 0);
    EXPECT_EQ(size, 1000u);
    unsigned char buf[1000];
    ASSERT_EQ(cli->ReadBlock(buf, 500), 0);
    ASSERT_EQ(cli->ReadBlock(buf, 0), 0);
    EXPECT_EQ(cli->WriteBlock(buf, 1), VN_ERR_ACCESS);
    EXPECT_EQ(cli->CloseNode(), 0);
    size = 0;
    ASSERT_EQ(cli->OpenNode(c("d.bin"), &size, VN_OPEN_READ), 0);
    ASSERT_EQ(cli->ReadBlock(buf, 1000), 0);
    EXPECT_EQ(cli->CloseNode(), 0);
    // A close right after the open stops the transfer with STOP.
    ASSERT_EQ(cli->OpenNode(c("d.bin"), &size, VN_OPEN_READ), 0);
    EXPECT_EQ(cli->DelNode(c("d.bin")), VN_ERR_DESCRIPTOR);
    EXPECT_EQ(cli->ChangeDir(c("..")), VN_ERR_DESCRIPTOR);
    EXPECT_EQ(cli->CloseNode(), 0);
    const auto cmds = commands(0);
    const std::vector<std::string> tail(cmds.begin() + static_cast<long>(before), cmds.end());
    EXPECT_TRUE(has(tail, "SEND 500"));
    EXPECT_TRUE(has(tail, "SEND"));
    EXPECT_EQ(tail.back(), "STOP");
    EXPECT_TRUE(cli->isConnect());
}

TEST_F(ServerStoreTest, FinalRepliesOfUploads) {
    auto cli = in("upl");
    // Zero bytes: the final reply follows the SIZE reply and the close reads it.
    unsigned long size = 0;
    ASSERT_EQ(cli->OpenNode(c("empty.bin"), &size, VN_OPEN_WRITE | VN_OPEN_NEW), 0);
    ASSERT_EQ(cli->WriteBlock(nullptr, 0), 0);
    ASSERT_EQ(cli->CloseNode(), 0);
    EXPECT_TRUE(cli->isConnect());

    // A negative final reply is the close's result and the node is closed all the same.
    for (auto [reply, code] : {std::pair{"-[140] message too large", 140}, {"-[132] check delayed", 132},
                               {"-[0] broken", VN_ERR_NO_CODE}}) {
        fault([&](zelto::msgserver::Faults& f) { f.finalReply = reply; });
        EXPECT_EQ(put(*cli, std::string("f") + std::to_string(code), "payload"), code) << reply;
        EXPECT_EQ(cli->openState, -1);
        EXPECT_TRUE(cli->isConnect()) << reply;
    }
    // The same name again is refused while it exists, but a confirmation is replaced.
    EXPECT_EQ(put(*cli, "f140", "again"), VN_ERR_EXISTS);
    EXPECT_EQ(put(*cli, "CONFIRMATION::x", "one"), 0);
    EXPECT_EQ(put(*cli, "CONFIRMATION::x", "two"), 0);
    std::string back;
    ASSERT_EQ(get(*cli, "CONFIRMATION::x", &back), 0);
    EXPECT_EQ(back, "two");
}

TEST_F(ServerStoreTest, MessagesAreRoutedAndConfirmed) {
    fault([](zelto::msgserver::Faults& f) { f.route["m.zip"] = {"bob"}; });
    auto alice = in("upl");
    ASSERT_EQ(put(*alice, "m.zip", "the message"), 0);
    // The server's confirmation is there when the final reply arrives, signed by the server.
    std::string conf;
    ASSERT_EQ(get(*alice, "CONFIRMATION::m.zip", &conf), 0);
    CMS_SIGN_INFO* info = nullptr;
    ASSERT_EQ(alice->auth->CheckMessage(c(kServerDn), reinterpret_cast<unsigned char*>(&conf[0]), conf.size(), &info), 0);

    auto bob = in("dwn", "bob", kBobDn);
    std::string got;
    ASSERT_EQ(get(*bob, "m.zip", &got), 0);
    EXPECT_EQ(got, "the message");
    // Bob's confirmation reaches alice's receiving folder unchanged.
    ASSERT_EQ(put(*bob, "CONFIRMATION::m.zip", "bob confirms"), 0);
    ASSERT_EQ(alice->ChangeDir(c("..")), 0);
    ASSERT_EQ(alice->ChangeDir(c("dwn")), 0);
    ASSERT_EQ(get(*alice, "CONFIRMATION::m.zip", &got), 0);
    EXPECT_EQ(got, "bob confirms");

    // A confirmation signed by someone else does not pass as the server's.
    fault([](zelto::msgserver::Faults& f) { f.confirmationSigner = "bob"; });
    ASSERT_EQ(alice->ChangeDir(c("..")), 0);
    ASSERT_EQ(alice->ChangeDir(c("upl")), 0);
    ASSERT_EQ(put(*alice, "forged.zip", "text"), 0);
    ASSERT_EQ(get(*alice, "CONFIRMATION::forged.zip", &conf), 0);
    EXPECT_EQ(alice->auth->CheckMessage(c(kServerDn), reinterpret_cast<unsigned char*>(&conf[0]), conf.size(), &info),
              105);
    EXPECT_EQ(alice->auth->CheckMessage(c(kBobDn), reinterpret_cast<unsigned char*>(&conf[0]), conf.size(), &info), 0);

    // A delayed check delivers without a confirmation.
    fault([](zelto::msgserver::Faults& f) {
        f.route["late.zip"] = {"bob"};
        f.finalReply = "-[132] check delayed";
    });
    EXPECT_EQ(put(*alice, "late.zip", "later"), 132);
    EXPECT_EQ(get(*alice, "CONFIRMATION::late.zip", &got), VN_ERR_NOT_EXIST);
    EXPECT_EQ(get(*bob, "late.zip", &got), 0);
}

TEST_F(ServerStoreTest, DroppedTransfersAndAPartialUploadResumed) {
    auto cli = in("upl");
    const std::string data(100000, 'p');
    ASSERT_EQ(put(*cli, "whole.bin", data), 0);
    // The server closes after 1000 bytes of a download.
    fault([](zelto::msgserver::Faults& f) { f.dropAfterBytes = 1000; });
    std::string got;
    EXPECT_EQ(get(*cli, "whole.bin", &got), VN_ERR_CLOSED);
    EXPECT_EQ(cli->connected, 0);
    EXPECT_EQ(cli->CloseNode(), VN_ERR_NOT_CONNECTED);

    // An upload cut after 4096 bytes stays partial: no delivery, no confirmation.
    cli = in("upl");
    fault([](zelto::msgserver::Faults& f) {
        f.route["part.zip"] = {"bob"};
        f.dropAfterBytes = 4096;
    });
    unsigned long size = data.size();
    ASSERT_EQ(cli->OpenNode(c("part.zip"), &size, VN_OPEN_WRITE | VN_OPEN_NEW), 0);
    int rc = cli->WriteBlock(reinterpret_cast<unsigned char*>(c(data)), data.size());
    if (rc == 0) rc = cli->CloseNode();
    EXPECT_TRUE(rc == VN_ERR_WRITE || rc == VN_ERR_CLOSED || rc == VN_ERR_READ) << rc;
    EXPECT_EQ(cli->connected, 0);
    ASSERT_TRUE(server_->idle(60000));

    // The next session probes the size and appends the rest.
    cli = in("upl");
    size = 0;
    ASSERT_EQ(cli->OpenNode(c("part.zip"), &size, VN_OPEN_READ), 0);
    EXPECT_EQ(size, 4096u);
    ASSERT_EQ(cli->CloseNode(), 0);
    EXPECT_EQ(get(*cli, "CONFIRMATION::part.zip", &got), VN_ERR_NOT_EXIST);
    ASSERT_EQ(put(*cli, "part.zip", data.substr(4096), VN_OPEN_WRITE | VN_OPEN_APPEND), 0);
    ASSERT_EQ(get(*cli, "part.zip", &got), 0);
    EXPECT_EQ(got, data);
    EXPECT_EQ(get(*cli, "CONFIRMATION::part.zip", &got), 0);
    auto bob = in("dwn", "bob", kBobDn);
    ASSERT_EQ(get(*bob, "part.zip", &got), 0);
    EXPECT_EQ(got, data);
}

// The exchange client's SetCA and SetCRL are the session's: through a CA rollover the new CA's
// CRL given while the old CA has expired, not yet dropped, is refused, never reported loaded.
TEST(ServerStoreTrust, TheNewCasCrlIsNotReportedLoadedUnderTheExpiredOldCa) {
    TempDir dir;
    zelto::testpki::Rollover r;
    ASSERT_EQ(zelto::testpki::MintRollover(dir.path(), 600, &r), 0) << r.error;
    check_session_crl_rollover<TSVNodes>(r);
}

}  // namespace
