// Messages through the test message server end to end: alice sends and checks the server's
// confirmation, bob receives, verifies and confirms, his confirmation reaches alice; damaged
// and wrongly signed messages, the repeat folder, delayed and faulty server confirmations,
// deletions, hostile names and permissions, transfers cut and resumed, proxies, and an abort
// from another thread.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "crypto/cms_profile_fixture.h"
#include "exchange/message_copy_fixture.h"
#include "exchange/stepped_copy.h"
#include "fvnodes.h"
#include "listing_line.h"
#include "support/env/in_child.h"
#include "support/env/syscall_faults.h"
#include "support/peers/peer_process.h"

namespace zelto::test {
namespace {

const std::string kFull = "\r\nOK";

std::string random_text(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

TEST_F(MessageCopyTest, SentReceivedAndConfirmedBothWays) {
    const std::string name = makeMessage("quarterly report\n" + random_text(50000, 1));
    const std::string original = file_text(work_ / "out/" + name);

    ASSERT_EQ(send(name), 0) << dump();
    EXPECT_STREQ(conftext_, (name + kFull).c_str());
    ASSERT_NE(conf_, nullptr);
    ASSERT_GT(conflen_, 0);
    // The block handed out is the server's signed confirmation as stored.
    const std::string serverConf = file_text(server_->folder("alice", "upl") + "/CONFIRMATION::" + name);
    EXPECT_EQ(confBlock_, serverConf);
    // The envelope named bob: the server delivered the message to him alone.
    EXPECT_EQ(file_text(server_->folder("bob", "dwn") + "/" + name), original);

    int detail = -1;
    ASSERT_EQ(receive(name, &detail), 0) << dump();
    EXPECT_EQ(detail, 0);
    EXPECT_STREQ(conftext_, (name + kFull).c_str());
    EXPECT_EQ(conf_, nullptr);
    EXPECT_GT(conflen_, 0);
    EXPECT_EQ(file_text(work_ / "bob/" + name), original);

    // bob's confirmation, forwarded by the server, checks as his on alice's side.
    const std::string forwarded = serverNode("alice", kAliceDn, "dwn", "CONFIRMATION::" + name);
    ASSERT_EQ(static_cast<long>(forwarded.size()), conflen_);
    int rc = -1;
    EXPECT_EQ(checked(kBobDn, forwarded, &rc), name + kFull);
    EXPECT_EQ(rc, 0);
    // It is not the server's, nor alice's.
    checked(kServerDn, forwarded, &rc);
    EXPECT_NE(rc, 0);
    std::string changed = forwarded;
    changed[changed.find(kFull) + 2] = 'K' + 1;
    checked(kBobDn, changed, &rc);
    EXPECT_NE(rc, 0);
}

TEST_F(MessageCopyTest, FailedVerificationsAreConfirmedAsErrorsAndKept) {
    // A changed data byte: the check itself fails.
    const std::string damaged = makeMessage(random_text(40000, 2));
    {
        const std::string path = work_ / "out/" + damaged;
        std::string bytes = file_text(path);
        bytes[bytes.size() / 3] ^= 0x20;
        put_file(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    ASSERT_EQ(send(damaged), 0) << dump();
    int detail = -1;
    ASSERT_EQ(receive(damaged, &detail), 0) << dump();
    EXPECT_EQ(detail, 301);
    const std::string errorText = conftext_;
    EXPECT_EQ(errorText.rfind(damaged + "\r\nERROR=", 0), 0u) << errorText;
    unsigned rc = 0, ext = 0;
    EXPECT_EQ(sscanf(errorText.c_str() + damaged.size(), "\r\nERROR=%u:%u", &rc, &ext), 2) << errorText;
    EXPECT_NE(rc, 0u);
    EXPECT_TRUE(file_exists(work_ / "bob/" + damaged));  // received all the same
    EXPECT_EQ(checked(kBobDn, serverNode("alice", kAliceDn, "dwn", "CONFIRMATION::" + damaged)), errorText);

    // A well-formed signature by another key: the signer's certificate bob finds first is
    // for a key alice did not sign with. The name is long, so the text exceeds the field.
    const std::string longName = std::string(200, 'm') + ".cms";
    const std::string forged = makeMessage("contract", longName);
    ASSERT_EQ(cache_certificate(kAliceDn, testpki::kSystemSignKeyOid, ServerPki::get().aliceImpostor()), 0);
    ASSERT_EQ(send(forged), 0) << dump();
    ASSERT_EQ(receive(forged, &detail), 0) << dump();
    EXPECT_EQ(detail, 301);
    const std::string whole = checked(kBobDn, serverNode("alice", kAliceDn, "dwn", "CONFIRMATION::" + forged));
    const std::string head = forged + "\r\nERROR=0, Signature \xB9" "1(1) ";
    EXPECT_EQ(whole.rfind(head, 0), 0u) << whole;
    EXPECT_NE(whole.find("CN=alice;O=Zelto Test;C=KZ ["), std::string::npos) << whole;
    EXPECT_EQ(whole.substr(whole.size() - 10), " is failed");
    // Signed whole, cut only in the caller's field.
    ASSERT_GT(whole.size(), static_cast<size_t>(VC_PATH_SIZE - 1));
    EXPECT_EQ(std::string(conftext_), whole.substr(0, VC_PATH_SIZE - 1));
}

// bob has no directory (his store "ldap://", as in the examples), so the signer's certificate
// comes from the server's node store. A genuine signer earns the OK confirmation; a revoked
// one, whose certificate the node store delivered and the verifier refused, the ERROR
// confirmation of a message that does not verify, so that the sender hears of it and the
// receiver stops fetching it again. Only a node store that delivers nothing (the connection
// dropped at the certificate) leaves the message unconfirmed for a later try.
TEST_F(MessageCopyTest, ASignerFromTheNodeStoreIsConfirmedAsTheVerifierFinds) {
    enum class Signer { Genuine, Revoked, StoreDropped };
    struct Row {
        const char* what;
        Signer signer;
        int rc;
        int detail;
    } const rows[] = {
        {"a genuine signer", Signer::Genuine, 0, 0},
        {"a revoked signer", Signer::Revoked, 0, 301},
        {"the server's store dropped at the certificate", Signer::StoreDropped, VC_ERR_CHECK, 2},
    };
    const ServerPki& pki = ServerPki::get();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string name = makeMessage(std::string("order, ") + row.what);
        ASSERT_EQ(send(name), 0) << dump();
        ASSERT_TRUE(server_->idle(60000));
        // The revoked signer is judged by a verifier that also holds the CA's CRL naming her;
        // the server in this process shares it, for logins that it does not concern.
        std::unique_ptr<ScopedVerifier> withCrl;
        if (row.signer == Signer::Revoked) {
            withCrl = std::make_unique<ScopedVerifier>();
            ASSERT_EQ(withCrl->trust(pki.ca()), 0);
            ASSERT_EQ(cert_vrf->SetCRL(pki.revokingAlice().data(), pki.revokingAlice().size(), 1), 0);
        }
        int detail = -1;
        const int rc = receive(name, &detail, 0, [&] {
            if (row.signer == Signer::StoreDropped) server_->faults([](msgserver::Faults& f) { f.dropAtCertificate = true; });
        });
        withCrl.reset();
        EXPECT_EQ(rc, row.rc) << dump();
        EXPECT_EQ(detail, row.detail);
        const std::string confPath = server_->folder("alice", "dwn") + "/CONFIRMATION::" + name;
        if (row.signer == Signer::StoreDropped) {
            EXPECT_STREQ(conftext_, "");
            EXPECT_FALSE(file_exists(confPath));
            continue;
        }
        const std::string text = conftext_;
        if (row.signer == Signer::Genuine) {
            EXPECT_EQ(text, name + kFull);
        } else {
            ASSERT_EQ(text.rfind(name + "\r\nERROR=", 0), 0u) << text;
            unsigned code = 0, ext = 0;
            EXPECT_EQ(sscanf(text.c_str() + name.size(), "\r\nERROR=%u:%u", &code, &ext), 2) << text;
            EXPECT_NE(code, 0u);
            EXPECT_EQ(ext, static_cast<unsigned>(CRTV_ERR_REVOKED)) << text;
        }
        EXPECT_EQ(checked(kBobDn, serverNode("alice", kAliceDn, "dwn", "CONFIRMATION::" + name)), text);
    }
}

// A delivery of a message that is still in the inbox from its first receive is refused
// (2031) without touching it: the inbox keeps the message, whole. Its OK receipt goes out
// again, since the message is stored whole and a server that delivers it again lacks the
// first one. The twin: once the application has taken the message out, a new copy is refused
// as well and leaves the inbox for the repeat folder.
TEST_F(MessageCopyTest, RepeatFolderCatchesASecondDelivery) {
    const std::string name = makeMessage(random_text(9000, 3));
    const std::string original = file_text(work_ / "out/" + name);
    const std::string inboxed = work_ / "bob/" + name, entry = work_ / "repeat/" + name;
    ASSERT_EQ(send(name), 0) << dump();
    ASSERT_EQ(receive(name, nullptr, 3600), 0) << dump();
    struct stat msg, rep;
    ASSERT_EQ(stat(inboxed.c_str(), &msg), 0);
    ASSERT_EQ(stat(entry.c_str(), &rep), 0);
    EXPECT_EQ(msg.st_ino, rep.st_ino);  // a hard link of the received message

    EXPECT_EQ(receive(name, nullptr, 3600), VC_ERR_REPEATED) << dump();
    EXPECT_STREQ(conftext_, (name + kFull).c_str());
    EXPECT_TRUE(holds_bytes(inboxed, original));
    ASSERT_EQ(stat(entry.c_str(), &rep), 0);
    EXPECT_EQ(msg.st_ino, rep.st_ino);

    // The application took the message out; the server delivers it once more.
    ASSERT_EQ(rename(inboxed.c_str(), (work_ / "taken").c_str()), 0);
    EXPECT_EQ(receive(name, nullptr, 3600), VC_ERR_REPEATED) << dump();
    EXPECT_FALSE(file_exists(inboxed));  // moved out of the store folder
    EXPECT_EQ(file_text(entry), original);
    EXPECT_EQ(file_text(work_ / "taken"), original);
    // Without a repeat folder the same delivery is an ordinary one.
    EXPECT_EQ(receive(name), 0);
}

// The inbox itself as its repeat folder would take every repeated message out of it: it is
// refused (2028) when it is set, by its name or through a link, and a receive whose repeat
// folder has become the inbox since (a link retargeted) is refused before anything is
// received or confirmed. The twin: the link back on the repeat folder, the receive stores the
// message.
TEST_F(MessageCopyTest, ARepeatFolderThatIsTheInboxIsRefused) {
    const std::string name = makeMessage(random_text(7000, 15));
    ASSERT_EQ(send(name), 0) << dump();
    const std::string inbox = work_ / "bob", link = work_ / "rlink";
    const std::string receipt = server_->folder("bob", "dwn") + "/CONFIRMATION::" + name;
    Handle local, remote;
    ASSERT_EQ(local.openLocal(inbox), 0);
    ASSERT_EQ(symlink(inbox.c_str(), link.c_str()), 0);
    for (const std::string& dir : {inbox, link, inbox + "/"}) {
        SCOPED_TRACE(dir);
        EXPECT_EQ(vcSetParam(local.get(), 14, ServerStoreTest::c(dir), 3600, 0), VC_ERR_PARAM);
        EXPECT_STREQ(local.pipe()->repeatDir, "");
    }
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink((work_ / "repeat").c_str(), link.c_str()), 0);
    ASSERT_EQ(vcSetParam(local.get(), 14, ServerStoreTest::c(link), 3600, 0), 0);
    ASSERT_EQ(openRemote(remote, "bob", kBobDn, 0), 0) << dump();

    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink(inbox.c_str(), link.c_str()), 0);
    EXPECT_EQ(copy(local, name, remote), VC_ERR_PARAM);
    EXPECT_FALSE(file_exists(inbox + "/" + name));
    EXPECT_FALSE(file_exists(receipt)) << "a receipt was sent";

    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink((work_ / "repeat").c_str(), link.c_str()), 0);
    ASSERT_EQ(copy(local, name, remote), 0) << dump();
    EXPECT_EQ(file_text(inbox + "/" + name), file_text(work_ / "out/" + name));
    EXPECT_TRUE(file_exists(work_ / "repeat/" + name));
    EXPECT_TRUE(file_exists(receipt));
}

TEST_F(MessageCopyTest, ServerConfirmationFaults) {
    const std::string name = makeMessage("x");
    struct Case {
        const char* what;
        std::function<void(msgserver::Faults&)> fault;
        int code, detail;
        bool confRead;  // the confirmation was read back
    } cases[] = {
        {"delayed check", [](msgserver::Faults& f) { f.finalReply = "-[132] check delayed"; }, VC_ERR_DELAYED, 132,
         false},
        {"error text", [&](msgserver::Faults& f) { f.confirmation = name + "\r\nERROR=7:0"; }, 0, 300, true},
        {"oversized", [&](msgserver::Faults& f) { f.confirmation = name + "\r\n" + std::string(9000, 'z'); },
         VC_ERR_CONF_SIZE, 0, false},
        {"missing", [](msgserver::Faults& f) { f.noConfirmation = true; }, VC_ERR_CONF_OPEN, 128, false},
        {"other upload failure", [](msgserver::Faults& f) { f.finalReply = "-[140] too large"; }, VC_ERR_COPY, 140,
         false},
        // Genuine server confirmations, but of other messages (an old one played back, say).
        {"another message's", [](msgserver::Faults& f) { f.confirmation = "other.cms\r\nOK"; }, VC_ERR_CONF_NAME, 0,
         false},
        {"a longer name's", [&](msgserver::Faults& f) { f.confirmation = name + ".old\r\nOK"; }, VC_ERR_CONF_NAME, 0,
         false},
        {"a shorter name's", [&](msgserver::Faults& f) { f.confirmation = name.substr(1) + "\r\nOK"; },
         VC_ERR_CONF_NAME, 0, false},
        {"the name alone", [&](msgserver::Faults& f) { f.confirmation = name; }, VC_ERR_CONF_NAME, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::remove((server_->folder("alice", "upl") + "/" + name).c_str());
        std::remove((server_->folder("alice", "upl") + "/CONFIRMATION::" + name).c_str());
        fault(k.fault);
        Handle local, remote;
        ASSERT_EQ(local.openLocal(work_ / "out"), 0);
        ASSERT_EQ(openRemote(remote, "alice", kAliceDn, 1), 0);
        EXPECT_EQ(copy(remote, name, local), k.code) << dump();
        EXPECT_EQ(vcGetLastError(remote.get()), k.detail);
        EXPECT_EQ(conf_ != nullptr, k.confRead);
        if (!k.confRead) {
            EXPECT_STREQ(conftext_, "");
        }
        // Nothing is left open on the server: the handle goes on.
        VcListItem* items = nullptr;
        int n = 0;
        EXPECT_EQ(vcList(remote.get(), nullptr, &items, &n), 0) << dump();
    }
}

// A plain archive (no signature, no envelope) holding text: its bytes.
std::string plain_archive(const std::string& path, const std::string& text) {
    void* h = nullptr;
    EXPECT_EQ(CArchCreate(&h, 0, const_cast<char*>(path.c_str()), nullptr, 0), 0);
    ArchListItem it{};
    it.kind = 1;
    it.name = const_cast<char*>("note.txt");
    it.size = static_cast<uint32_t>(text.size());
    it.mode = 0100640;
    EXPECT_EQ(CArchAddMemFile(h, &it, reinterpret_cast<unsigned char*>(const_cast<char*>(text.data()))), 0);
    EXPECT_EQ(CArchClose(h), 0);
    return file_text(path);
}

// Several threads receive unsigned and signed messages while others make composite calls
// that fail with details of their own: every receipt bob writes to the server, and every
// text handed to the receiver, carries the detail of its own message's check.
TEST_F(MessageCopyTest, ParallelReceiptsCarryTheirOwnMessagesDetail) {
    const std::string signedBytes = file_text(work_ / "out/" + makeMessage(random_text(3000, 11)));
    const std::string unsignedBytes = plain_archive(work_ / "plain.tbz", "not signed");
    const std::string garbage = work_ / "garbage.cms";
    put_file(garbage, std::vector<uint8_t>(64, 'g'));  // no archive header: detail 224

    constexpr int kReceivers = 2, kPerReceiver = 6;
    struct Expected {
        std::string name, text;
        int detail;
    };
    std::vector<std::vector<Expected>> work(kReceivers);
    for (int t = 0; t < kReceivers; ++t)
        for (int i = 0; i < kPerReceiver; ++i) {
            const bool isSigned = (i + t) % 2 == 0;
            const std::string name = "m" + std::to_string(t) + "_" + std::to_string(i) + ".cms";
            const std::string& bytes = isSigned ? signedBytes : unsignedBytes;
            put_file(server_->folder("bob", "dwn") + "/" + name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
            work[t].push_back({name, name + (isSigned ? "\r\nOK" : "\r\nERROR=262:0"), isSigned ? 0 : 301});
        }
    for (int t = 0; t < kReceivers; ++t) mkdir((work_ / ("bob" + std::to_string(t))).c_str(), 0700);

    // Handles and texts made here: the fixture's keeper of texts is for one thread.
    Handle locals[kReceivers], remotes[kReceivers];
    for (int t = 0; t < kReceivers; ++t) {
        ASSERT_EQ(locals[t].openLocal(work_ / ("bob" + std::to_string(t))), 0);
        ASSERT_EQ(openRemote(remotes[t], "bob", kBobDn, 0), 0) << dump();
    }
    char* none = ServerStoreTest::c("");
    char* garbagePath = ServerStoreTest::c(garbage);
    char* workDir = ServerStoreTest::c(work_.path());
    char* missing = ServerStoreTest::c(work_ / "missing.txt");
    char* outDir = ServerStoreTest::c(work_ / "out");
    char* bob = ServerStoreTest::c("bob");
    char* alice = ServerStoreTest::c("alice");
    std::vector<char*> names[kReceivers];
    for (int t = 0; t < kReceivers; ++t)
        for (const Expected& e : work[t]) names[t].push_back(ServerStoreTest::c(e.name));

    std::atomic<int> receiving{kReceivers};
    std::atomic<int> otherSuccesses{0};
    std::vector<std::string> faults[kReceivers];
    std::vector<std::thread> threads;
    for (int t = 0; t < kReceivers; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < work[t].size(); ++i) {
                const Expected& e = work[t][i];
                unsigned char* conf = nullptr;
                long conflen = 0;
                char text[VC_PATH_SIZE + 16] = "";
                const int rc = vcCopyMessage(locals[t].get(), names[t][i], remotes[t].get(), &conf, &conflen, text);
                const int detail = vcGetLastError(locals[t].get());
                if (rc != 0 || detail != e.detail || text != e.text)
                    faults[t].push_back(e.name + ": rc " + std::to_string(rc) + " detail " + std::to_string(detail) +
                                        " text " + text);
            }
            receiving--;
        });
    // The others: an open of a file that is no archive (224), a message of a missing file.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            char* to[] = {const_cast<char*>(kBobDn)};
            while (receiving.load() > 0) {
                int rc;
                if (t == 0) {
                    void* h = nullptr;
                    SignData* signers = nullptr;
                    int count = 0;
                    rc = OpenCArchSignInfoEx(&h, garbagePath, bob, const_cast<char*>(kBobDn), none, 0, none, 3600, 0,
                                             nullptr, &signers, &count);
                } else {
                    char ref[33] = "";
                    rc = CreateCMSFromFile(workDir, missing, alice, const_cast<char*>(kAliceDn), none, 0, none, 3600,
                                           to, 1, outDir, ref, 3, none, 0, false);
                }
                if (rc == 0) otherSuccesses++;  // they must fail, or they write no detail at all
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(otherSuccesses.load(), 0);
    for (int t = 0; t < kReceivers; ++t) {
        EXPECT_TRUE(faults[t].empty()) << ::testing::PrintToString(faults[t]);
        for (const Expected& e : work[t]) {
            int rc = -1;
            const std::string receipt =
                checked(kBobDn, file_text(server_->folder("bob", "dwn") + "/CONFIRMATION::" + e.name), &rc);
            EXPECT_EQ(rc, 0) << e.name;
            EXPECT_EQ(receipt, e.text);
        }
    }
}

// An empty message whose source fails to read: the server, which sent the final reply to the
// upload right after "SIZE 0", is dropped, so that reply is never taken for a later command's.
TEST_F(MessageCopyTest, FailedEmptyUploadDropsTheConnection) {
    class Unreadable : public TFVNodes {
    public:
        int ReadBlock(unsigned char*, unsigned long) override { return VN_ERR_READ; }
    };
    put_file(work_ / "out/empty.cms", {});
    Handle local, remote;
    ASSERT_EQ(local.openLocalWith<Unreadable>(work_ / "out"), 0);
    ASSERT_EQ(openRemote(remote, "alice", kAliceDn, 1), 0);
    EXPECT_EQ(copy(remote, "empty.cms", local), VC_ERR_COPY) << dump();
    EXPECT_EQ(vcGetLastError(remote.get()), VN_ERR_READ);
    auto* server = static_cast<TSVNodes*>(remote.pipe()->store);
    EXPECT_EQ(server->ChangeDir(ServerStoreTest::c("no-such-folder")), VN_ERR_NOT_CONNECTED);
    EXPECT_EQ(server->ChangeDir(ServerStoreTest::c("..")), VN_ERR_NOT_CONNECTED);
    // A new connection sends it, with the server's confirmation of it.
    EXPECT_EQ(send("empty.cms"), 0) << dump();
    EXPECT_STREQ(conftext_, "empty.cms\r\nOK");
}

// A listing without end ends the listing call with the bound's code and the connection.
TEST_F(MessageCopyTest, EndlessListingEndsTheCall) {
    Handle remote;
    ASSERT_EQ(openRemote(remote, "bob", kBobDn, 0), 0);
    fault([](msgserver::Faults& f) {
        f.endlessListing = "-rw-------   1 bob      staff          12 Jan  5  2020 endless.cms";
    });
    VcListItem* items = nullptr;
    int n = -1;
    EXPECT_EQ(vcList(remote.get(), nullptr, &items, &n), VC_ERR_LIST);
    EXPECT_EQ(vcGetLastError(remote.get()), VN_ERR_RESPONSE_SIZE);
    EXPECT_EQ(vcList(remote.get(), nullptr, &items, &n), VC_ERR_LIST);
    EXPECT_EQ(vcGetLastError(remote.get()), VN_ERR_NOT_CONNECTED);
}

TEST_F(MessageCopyTest, DeletionsAndTheirConfirmations) {
    const std::string name = makeMessage("to be deleted");
    ASSERT_EQ(send(name), 0);
    Handle remote;
    ASSERT_EQ(openRemote(remote, "bob", kBobDn, 0), 0);
    std::string n = name;
    ASSERT_EQ(vcDelMessage(remote.get(), c(n)), 0) << dump();
    EXPECT_FALSE(file_exists(server_->folder("bob", "dwn") + "/" + name));
    // bob's DELETE confirmation is forwarded to alice.
    EXPECT_EQ(checked(kBobDn, serverNode("alice", kAliceDn, "dwn", "CONFIRMATION::" + name)), name + "\r\nDELETE");
    // A second delete finds nothing.
    EXPECT_EQ(vcDelMessage(remote.get(), c(n)), VC_ERR_DELETE);
    EXPECT_EQ(vcGetLastError(remote.get()), VN_ERR_NOT_EXIST);

    // A local deletion writes no confirmation.
    Handle local;
    ASSERT_EQ(local.openLocal(work_ / "out"), 0);
    ASSERT_EQ(vcDelMessage(local.get(), c(n)), 0);
    EXPECT_FALSE(file_exists(work_ / "out/" + name));
    EXPECT_FALSE(file_exists(work_ / "out/CONFIRMATION::" + name));
}

TEST_F(MessageCopyTest, ServerNamesNeverLeaveTheLocalFolder) {
    // Nodes the server lists and serves under hostile names.
    const char* names[] = {"../escape", "/tmp/escape", "sub/x", ".", "..", ""};
    Handle local, remote;
    ASSERT_EQ(local.openLocal(work_ / "bob"), 0);
    ASSERT_EQ(openRemote(remote, "bob", kBobDn, 0), 0);
    for (const char* bad : names) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(copy(local, bad, remote), VC_ERR_PARAM);
    }
    // A name whose confirmation name does not fit: refused before anything is sent.
    const size_t before = server_->sessions().back().commands.size();
    EXPECT_EQ(copy(local, std::string(246, 'n'), remote), VC_ERR_PARAM);
    EXPECT_EQ(copy(remote, std::string(246, 'n'), local), VC_ERR_PARAM);
    EXPECT_EQ(server_->sessions().back().commands.size(), before);
    EXPECT_FALSE(file_exists(work_ / "escape"));
    EXPECT_FALSE(file_exists("/tmp/escape"));

    // A link planted under the message's name is never written through.
    const std::string name = makeMessage("linked");
    ASSERT_EQ(send(name), 0);
    const std::string target = work_ / "target";
    put_file(target, {'k', 'e', 'p', 't'});
    ASSERT_EQ(symlink(target.c_str(), (work_ / "bob/" + name).c_str()), 0);
    EXPECT_EQ(copy(local, name, remote), VC_ERR_COPY);
    EXPECT_EQ(file_text(target), "kept");
}

TEST_F(MessageCopyTest, ReceivedFilesGetSafePermissions) {
    const std::string name = makeMessage("permissions");
    ASSERT_EQ(send(name), 0);
    const std::string size = std::to_string(file_text(server_->folder("bob", "dwn") + "/" + name).size());
    const mode_t old = umask(027);
    struct Case {
        mode_t listed;  // the mode the server lists
        mode_t expected;
    } cases[] = {{0104777, 0640}, {0100000, 0600}, {0100444, 0640}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.listed);
        std::remove((work_ / "bob/" + name).c_str());
        VNode node{};
        node.name = const_cast<char*>(name.c_str());
        node.owner = node.group = const_cast<char*>("bob");
        node.mode = k.listed;
        node.nlink = 1;
        node.size = std::stoul(size);
        node.mtime = static_cast<uint64_t>(time(nullptr)) - 60;
        char line[LISTING_LINE_SIZE];
        VNode2Str(&node, line, 1);
        fault([&](msgserver::Faults& f) { f.listing["LIST V"] = {"+1 entries", line}; });
        Handle local, remote;
        ASSERT_EQ(local.openLocal(work_ / "bob"), 0);
        ASSERT_EQ(openRemote(remote, "bob", kBobDn, 0), 0);
        VcListItem* items = nullptr;
        int n = 0;
        ASSERT_EQ(vcList(remote.get(), nullptr, &items, &n), 0);
        ASSERT_EQ(n, 1) << dump();
        ASSERT_EQ(copy(local, name, remote), 0) << dump();
        struct stat st;
        ASSERT_EQ(stat((work_ / "bob/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, k.expected);
    }
    umask(old);
}

// Where the umask cannot be read (no /proc, as in some containers) a received file is
// narrowed as by the strictest one; with /proc (the twin) by the real one.
TEST_F(MessageCopyTest, ReceivedFilesStayWithinTheUmaskWithoutProc) {
    const std::string name = makeMessage("umask");
    ASSERT_EQ(send(name), 0);
    VNode node{};
    node.name = const_cast<char*>(name.c_str());
    node.owner = node.group = const_cast<char*>("bob");
    node.mode = 0100644;
    node.nlink = 1;
    node.size = file_text(server_->folder("bob", "dwn") + "/" + name).size();
    node.mtime = static_cast<uint64_t>(time(nullptr)) - 60;
    char line[LISTING_LINE_SIZE];
    VNode2Str(&node, line, 1);
    // The receiver runs in a child, so the server runs in a process of its own.
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "without /proc" : "with /proc");
        std::remove((work_ / "bob/" + name).c_str());
        const auto serverProcess =
            serveFromOwnProcess([&](msgserver::Faults& f) { f.listing["LIST V"] = {"+1 entries", line}; });
        ASSERT_NE(serverProcess, nullptr);
        const std::string facts = in_child([&] {
            if (hidden && !without_proc()) return std::string("unavailable");
            ::umask(077);
            Handle local, remote;
            VcListItem* items = nullptr;
            int n = 0;
            if (local.openLocal(work_ / "bob") != 0 || openRemote(remote, "bob", kBobDn, 0) != 0 ||
                vcList(remote.get(), nullptr, &items, &n) != 0 || n != 1)
                return std::string("no listing");
            const int rc = copy(local, name, remote);
            struct stat st;
            if (rc != 0 || stat((work_ / "bob/" + name).c_str(), &st) != 0) return "copy=" + std::to_string(rc);
            return "mode=" + std::to_string(st.st_mode & 07777);
        });
        if (facts == "unavailable") GTEST_SKIP() << "no private mount namespace here to hide /proc";
        EXPECT_EQ(facts, "mode=" + std::to_string(0600)) << dump();
    }
}

TEST_F(MessageCopyTest, TransfersCutOffResumeWhereTheyStopped) {
    const std::string name = makeMessage(random_text(300000, 4));
    const std::string original = file_text(work_ / "out/" + name);
    ASSERT_GT(original.size(), 100000u);

    // The upload is cut after 40000 bytes (the fault set once the login is over): a failed
    // copy, then, on a new connection, a resumed one.
    {
        Handle local, remote;
        ASSERT_EQ(local.openLocal(work_ / "out"), 0);
        ASSERT_EQ(openRemote(remote, "alice", kAliceDn, 1), 0);
        fault([](msgserver::Faults& f) { f.dropAfterBytes = 40000; });
        EXPECT_EQ(copy(remote, name, local), VC_ERR_COPY) << dump();
    }
    EXPECT_EQ(file_text(server_->folder("alice", "upl") + "/" + name).size(), 40000u);
    ASSERT_EQ(send(name), 0) << dump();
    EXPECT_EQ(file_text(server_->folder("alice", "upl") + "/" + name), original);
    EXPECT_EQ(file_text(server_->folder("bob", "dwn") + "/" + name), original);
    const auto resumed = commands(server_->sessions().size() - 1);
    EXPECT_NE(std::find(resumed.begin(), resumed.end(), "STOR APP " + name), resumed.end()) << dump();
    EXPECT_NE(std::find(resumed.begin(), resumed.end(), "SIZE " + std::to_string(original.size() - 40000)),
              resumed.end());

    // The local file stops taking bytes in the middle of a download: the connection, whose
    // remaining bytes would be read as replies, is dropped; a new one resumes the copy.
    {
        class FullDisk : public TFVNodes {
        public:
            int WriteBlock(unsigned char* buf, unsigned long len) override {
                return ++blocks > 3 ? VN_ERR_WRITE : TFVNodes::WriteBlock(buf, len);
            }
            int blocks = 0;
        };
        Handle local, remote;
        ASSERT_EQ(local.openLocalWith<FullDisk>(work_ / "bob"), 0);
        ASSERT_EQ(openRemote(remote, "bob", kBobDn, 0), 0);
        EXPECT_EQ(copy(local, name, remote), VC_ERR_COPY);
        EXPECT_EQ(vcGetLastError(local.get()), VN_ERR_WRITE);
        VcListItem* items = nullptr;
        int n = 0;
        EXPECT_EQ(vcList(remote.get(), nullptr, &items, &n), VC_ERR_LIST);
        EXPECT_EQ(vcGetLastError(remote.get()), VN_ERR_NOT_CONNECTED);
    }
    EXPECT_EQ(file_text(work_ / "bob/" + name).size(), 3u * VC_BLOCK_SIZE);
    ASSERT_EQ(receive(name), 0) << dump();
    EXPECT_EQ(file_text(work_ / "bob/" + name), original);
    std::remove((work_ / "bob/" + name).c_str());

    // The download is cut after 70000 bytes.
    {
        Handle local, remote;
        ASSERT_EQ(local.openLocal(work_ / "bob"), 0);
        ASSERT_EQ(openRemote(remote, "bob", kBobDn, 0), 0);
        fault([](msgserver::Faults& f) { f.dropAfterBytes = 70000; });
        EXPECT_EQ(copy(local, name, remote), VC_ERR_COPY) << dump();
    }
    // Whole blocks were written; the block the cut interrupted was not.
    const size_t kept = 70000 / VC_BLOCK_SIZE * VC_BLOCK_SIZE;
    EXPECT_EQ(file_text(work_ / "bob/" + name).size(), kept);
    ASSERT_EQ(receive(name), 0) << dump();
    EXPECT_EQ(file_text(work_ / "bob/" + name), original);
    const auto again = commands(server_->sessions().size() - 1);
    EXPECT_NE(std::find(again.begin(), again.end(), "REST " + std::to_string(kept)), again.end()) << dump();
}

TEST_F(MessageCopyTest, ThroughSocksAndHttpProxies) {
    auto far = startServer("127.0.0.2");
    ASSERT_NE(far, nullptr);
    struct Case {
        const char* program;
        const char* script;
        int type;
        std::vector<std::string> args;
    } cases[] = {{"microsocks", "microsocks.sh", 3, {}}, {"tinyproxy", "tinyproxy.sh", 1, {work_.path()}}};
    int ran = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.program);
        if (find_program(k.program).empty()) continue;
        const int port = free_loopback_port();
        std::vector<std::string> argv = {"/bin/bash", peer_script(k.script), std::to_string(port)};
        argv.insert(argv.end(), k.args.begin(), k.args.end());
        std::string why;
        auto proxy = PeerProcess::start(argv, "127.0.0.1", port, &why);
        ASSERT_NE(proxy, nullptr) << why;
        const std::string name = makeMessage(random_text(30000, 5 + ran));
        {
            Handle local, remote;
            ASSERT_EQ(local.openLocal(work_ / "out"), 0);
            ASSERT_EQ(openRemote(remote, "alice", kAliceDn, 1, far.get(), k.type, port), 0) << proxy->log();
            ASSERT_EQ(copy(remote, name, local), 0);
            EXPECT_STREQ(conftext_, (name + kFull).c_str());
        }
        Handle local, remote;
        ASSERT_EQ(local.openLocal(work_ / "bob"), 0);
        ASSERT_EQ(openRemote(remote, "bob", kBobDn, 0, far.get(), k.type, port), 0);
        ASSERT_EQ(copy(local, name, remote), 0);
        EXPECT_STREQ(conftext_, (name + kFull).c_str());
        EXPECT_EQ(file_text(work_ / "bob/" + name), file_text(work_ / "out/" + name));
        for (const auto& s : far->sessions()) EXPECT_EQ(s.peer, "127.0.0.1");  // all came through the proxy
        ++ran;
    }
    if (!ran) GTEST_SKIP() << "neither microsocks nor tinyproxy is installed";
}

TEST_F(MessageCopyTest, RelayBringsTheOtherServersConfirmationBack) {
    // bob's server holds a message for him; the relay sends it on to another server as alice
    // and leaves that server's confirmation in bob's folder, from where it is forwarded to
    // the author.
    auto far = startServer("127.0.0.2");
    ASSERT_NE(far, nullptr);
    const std::string name = makeMessage(random_text(12000, 11));
    ASSERT_EQ(send(name), 0);
    Handle from, to;
    ASSERT_EQ(openRemote(from, "bob", kBobDn, 1), 0);  // in "upl": the relay moves it to "dwn"
    ASSERT_EQ(openRemote(to, "alice", kAliceDn, 0, far.get()), 0);  // in "dwn": moved to "upl"
    ASSERT_EQ(copy(to, name, from), 0) << dump();
    EXPECT_EQ(from.pipe()->serverDir, VC_DIR_RECEIVE);
    EXPECT_EQ(to.pipe()->serverDir, VC_DIR_SENT);
    EXPECT_EQ(file_text(far->folder("alice", "upl") + "/" + name), file_text(work_ / "out/" + name));
    const std::string conf = file_text(far->folder("alice", "upl") + "/CONFIRMATION::" + name);
    ASSERT_FALSE(conf.empty());
    EXPECT_EQ(file_text(server_->folder("bob", "dwn") + "/CONFIRMATION::" + name), conf);
    ASSERT_EQ(cache_certificate(kServerDn, testpki::kSystemSignKeyOid, ServerPki::get().certs("srv").sig), 0);
    EXPECT_EQ(checked(kServerDn, conf), name + kFull);
}

TEST_F(MessageCopyTest, ParallelAbortEndsATransferAtOnce) {
    const std::string name = makeMessage(random_text(20000, 9));
    // The server stops answering at the upload's size: the copy would wait for its time-out.
    fault([](msgserver::Faults& f) { f.stallAt = "SIZE"; });
    Handle local, remote;
    ASSERT_EQ(local.openLocal(work_ / "out"), 0);
    ASSERT_EQ(openRemote(remote, "alice", kAliceDn, 1), 0);
    void* h = remote.get();
    std::thread aborter([h] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        vcAbort(h);
    });
    const auto start = std::chrono::steady_clock::now();
    const int rc = copy(remote, name, local);
    const auto took = std::chrono::steady_clock::now() - start;
    aborter.join();
    EXPECT_EQ(rc, VC_ERR_ABORTED);
    EXPECT_EQ(vcGetLastError(remote.get()), 0);
    EXPECT_LT(took, std::chrono::seconds(10));  // the login's time-out is 20 seconds
    EXPECT_EQ(copy(remote, name, local), VC_ERR_ABORTED);
}

}  // namespace
}  // namespace zelto::test

namespace zelto::test {
namespace {

// What stands under a received message's name before the copy must never earn an error
// receipt by itself, and a message that could not be stored whole earns none at all.
TEST_F(MessageCopyTest, ReceiptsOnlyForMessagesStoredWhole) {
    const std::string name = makeMessage(random_text(60000, 7));
    const std::string original = file_text(work_ / "out/" + name);
    ASSERT_EQ(send(name), 0) << dump();
    const std::string local = work_ / "bob/" + name;
    const auto confirmations = [&] {
        return int(file_exists(server_->folder("bob", "dwn") + "/CONFIRMATION::" + name)) +
               int(file_exists(server_->folder("alice", "dwn") + "/CONFIRMATION::" + name));
    };

    // The inbox goes read-only as the last byte arrives: a failed copy and no receipt.
    {
        class ReadOnlyAtClose : public TFVNodes {
        protected:
            int FlushToDisk(int) override {
                errno = EROFS;
                return -1;
            }
        };
        Handle bob, remote;
        ASSERT_EQ(bob.openLocalWith<ReadOnlyAtClose>(work_ / "bob"), 0);
        ASSERT_EQ(openRemote(remote, "bob", kBobDn, 0), 0);
        EXPECT_EQ(copy(bob, name, remote), VC_ERR_COPY) << dump();
        EXPECT_EQ(vcGetLastError(bob.get()), VN_ERR_WRITE);
        EXPECT_EQ(confirmations(), 0);
    }

    // A resumed copy whose bytes fail the check is fetched once more from its start; the one
    // receipt is OK.
    std::string flipped = original;
    for (size_t i = 0; i < 16; ++i) flipped[1000 + i] ^= 0x5A;
    struct Case {
        const char* what;
        std::string before;
    } cases[] = {
        {"a damaged whole copy", flipped},
        {"a damaged prefix", flipped.substr(0, 30000)},
        {"another file of the same size", random_text(original.size(), 8)},
        {"an honest prefix", original.substr(0, 30000)},  // resumes, no second fetch needed
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        put_file(local, std::vector<uint8_t>(k.before.begin(), k.before.end()));
        std::remove((server_->folder("alice", "dwn") + "/CONFIRMATION::" + name).c_str());
        int detail = -1;
        ASSERT_EQ(receive(name, &detail), 0) << dump();
        EXPECT_EQ(detail, 0);
        EXPECT_STREQ(conftext_, (name + kFull).c_str());
        EXPECT_EQ(file_text(local), original);
        EXPECT_EQ(checked(kBobDn, serverNode("alice", kAliceDn, "dwn", "CONFIRMATION::" + name)), name + kFull);
    }
}

// Two receivers of one message into one folder: the file has one writer at a time, and the
// receiver that answers 0 holds the whole message and sends the receipt it earns.
TEST_F(MessageCopyTest, OneReceiverWritesAMessageAtATime) {
    const std::string name = makeMessage(random_text(200000, 12));
    const std::string original = file_text(work_ / "out/" + name);
    ASSERT_GT(original.size(), 10u * VC_BLOCK_SIZE);
    ASSERT_EQ(send(name), 0) << dump();
    const std::string local = work_ / "bob/" + name;
    // The receipt as bob's receive wrote it to the server.
    const std::string receipt = server_->folder("bob", "dwn") + "/CONFIRMATION::" + name;
    // The receivers run in children, so the server runs in a process of its own.
    const auto serverProcess = serveFromOwnProcess();
    ASSERT_NE(serverProcess, nullptr);

    // bob's receive in a child: its result, detail and confirmation text.
    const auto receiver = [&](StepGate& gate, bool interfering) {
        Handle bob, remote;
        store_gate() = interfering ? &gate : nullptr;
        const int opened = interfering ? bob.openLocalWith<StopAtWriteAndFlush>(work_ / "bob")
                                       : bob.openLocal(work_ / "bob");
        if (opened != 0 || (!interfering && vcRegCallback(bob.get(), &gate, stop_at_each_block) != 0) ||
            openRemote(remote, "bob", kBobDn, 0) != 0)
            return std::string("open");
        const int rc = copy(bob, name, remote);
        return std::to_string(rc) + "/" + std::to_string(vcGetLastError(bob.get())) + "/" + conftext_;
    };
    const auto first = [&](StepGate& gate) { return receiver(gate, false); };
    const auto second = [&](StepGate& gate) { return receiver(gate, true); };
    const std::string ok = "0/0/" + name + kFull;

    {
        SCOPED_TRACE("a second receiver starts once the first has its first block, and dies at its flush");
        const auto [a, b] = interleave(first, second, true);
        // The first receiver holds the file: the second touches nothing and sends nothing.
        EXPECT_EQ(b, std::to_string(VC_ERR_COPY) + "/" + std::to_string(VN_ERR_ACCESS) + "/");
        EXPECT_EQ(a, ok);
        EXPECT_TRUE(holds_bytes(local, original));
        EXPECT_EQ(checked(kBobDn, file_text(receipt)), name + kFull);
    }
    {
        SCOPED_TRACE("a receiver killed after its first block, then the receive resumed");
        std::remove(local.c_str());
        std::remove(receipt.c_str());
        SteppedChild a(first);
        ASSERT_TRUE(a.reached());
        a.kill();
        EXPECT_EQ(file_text(local).size(), static_cast<size_t>(VC_BLOCK_SIZE));
        EXPECT_FALSE(file_exists(receipt));
        int detail = -1;
        ASSERT_EQ(receive(name, &detail), 0) << dump();
        EXPECT_EQ(detail, 0);
        EXPECT_TRUE(holds_bytes(local, original));
        EXPECT_EQ(checked(kBobDn, file_text(receipt)), name + kFull);
    }
    {
        SCOPED_TRACE("the same receive twice in turn");
        for (int i = 0; i < 2; ++i) {
            std::remove(receipt.c_str());
            int detail = -1;
            ASSERT_EQ(receive(name, &detail), 0) << dump();
            EXPECT_EQ(detail, 0);
            EXPECT_STREQ(conftext_, (name + kFull).c_str());
            EXPECT_EQ(checked(kBobDn, file_text(receipt)), name + kFull);
        }
        EXPECT_TRUE(holds_bytes(local, original));
    }
}

// A receive answers 0, and sends its OK receipt, only once the inbox's new name is on the
// disk (the inbox flushed once): where that flush fails (EIO) the receive fails as a failed
// flush of the file does (2004/123) and sends no receipt. Where the file system offers no
// locks (flock answers ENOLCK, as NFS without its lock service) the receive stores the whole
// message into the empty inbox and confirms it.
TEST_F(MessageCopyTest, AReceiptFollowsTheFlushOfTheInbox) {
    const std::string name = makeMessage(random_text(30000, 13));
    const std::string original = file_text(work_ / "out/" + name);
    ASSERT_EQ(send(name), 0) << dump();
    const std::string inbox = work_ / "bob", local = inbox + "/" + name;
    const std::string receipt = server_->folder("bob", "dwn") + "/CONFIRMATION::" + name;
    const std::string forwarded = server_->folder("alice", "dwn") + "/CONFIRMATION::" + name;
    // The receiver runs in a child, so the server runs in a process of its own.
    const auto serverProcess = serveFromOwnProcess();
    ASSERT_NE(serverProcess, nullptr);
    const std::string ok = "0/0/" + name + kFull + " inbox flushes=1";
    struct Row {
        const char* what;
        int folderErr;  // what the inbox's flush answers; 0: it flushes
        int lockErr;    // what flock answers; 0: it locks
        std::string expected;
    } rows[] = {
        {"flushed", 0, 0, ok},  // the honest twin
        {"the inbox's flush fails", EIO, 0, "2004/123/"},
        {"no file locks", 0, ENOLCK, ok},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        for (const std::string& f : {local, receipt, forwarded}) std::remove(f.c_str());
        const std::string got = in_child([&] {
            if (r.lockErr && !without_file_locks(r.lockErr)) return std::string("unavailable");
            if (r.folderErr) faults::fail_folder_flush_at(inbox.c_str(), r.folderErr);
            Handle bob, remote;
            if (bob.openLocalWith<FolderFlushNotes>(inbox) != 0 || openRemote(remote, "bob", kBobDn, 0) != 0)
                return std::string("open");
            const int rc = copy(bob, name, remote);
            std::string out = std::to_string(rc) + "/" + std::to_string(vcGetLastError(bob.get())) + "/" + conftext_;
            struct stat st;
            if (rc == 0 && ::stat(inbox.c_str(), &st) == 0) {
                const auto& flushed = FolderFlushNotes::flushed();
                out += " inbox flushes=" + std::to_string(std::count(flushed.begin(), flushed.end(), st.st_ino));
            }
            return out;
        });
        if (got == "unavailable") GTEST_SKIP() << "no seccomp filter can be installed here";
        EXPECT_EQ(got, r.expected);
        if (r.expected == ok) {
            EXPECT_TRUE(holds_bytes(local, original));
            EXPECT_EQ(checked(kBobDn, file_text(receipt)), name + kFull);
        } else {
            EXPECT_FALSE(file_exists(receipt) || file_exists(forwarded)) << "a receipt was sent";
        }
    }
}


// A drop box: an inbox its user may write and search but not read (mode 0300 of the user's
// own, or 0730 of another owner in the user's group). That user cannot flush it: the receive
// goes on without that one flush, stores the whole message and sends its OK receipt. The twin:
// the user's own readable inbox is flushed once before the receipt.
TEST_F(MessageCopyTest, ADropBoxInboxStillReceivesAndConfirms) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    constexpr uid_t kUser = 65534;
    const std::string name = makeMessage(random_text(30000, 14));
    const std::string original = file_text(work_ / "out/" + name);
    ASSERT_EQ(send(name), 0) << dump();
    const std::string receipt = server_->folder("bob", "dwn") + "/CONFIRMATION::" + name;
    // The receiver runs in a child, so the server runs in a process of its own.
    const auto serverProcess = serveFromOwnProcess();
    ASSERT_NE(serverProcess, nullptr);
    ASSERT_EQ(chmod(work_.path().c_str(), 0711), 0);
    const struct Row {
        const char* inbox;
        mode_t mode;
        uid_t owner;
        int flushes;  // of the inbox
    } rows[] = {{"box300", 0300, kUser, 0}, {"box730", 0730, 0, 0}, {"own", 0700, kUser, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.inbox);
        const std::string inbox = work_ / r.inbox;
        ASSERT_EQ(mkdir(inbox.c_str(), 0700), 0);
        ASSERT_EQ(chown(inbox.c_str(), r.owner, kUser), 0);
        ASSERT_EQ(chmod(inbox.c_str(), r.mode), 0);
        std::remove(receipt.c_str());
        const std::string got = in_child([&] {
            // Logged in with the key container, which only root reads here; the receive is the
            // user's.
            Handle bob, remote;
            if (bob.openLocalWith<FolderFlushNotes>(inbox) != 0 || openRemote(remote, "bob", kBobDn, 0) != 0)
                return std::string("open");
            if (!become_user(kUser, kUser)) return std::string("no user");
            const int rc = copy(bob, name, remote);
            struct stat st;
            const int flushes = ::stat(inbox.c_str(), &st) == 0 ? static_cast<int>(std::count(
                FolderFlushNotes::flushed().begin(), FolderFlushNotes::flushed().end(), st.st_ino)) : -1;
            return std::to_string(rc) + "/" + std::to_string(vcGetLastError(bob.get())) + "/" + conftext_ +
                   " inbox flushes=" + std::to_string(flushes);
        });
        EXPECT_EQ(got, "0/0/" + name + kFull + " inbox flushes=" + std::to_string(r.flushes));
        EXPECT_TRUE(holds_bytes(inbox + "/" + name, original));
        EXPECT_EQ(checked(kBobDn, file_text(receipt)), name + kFull);
    }
}

// A receipt speaks of the bytes the receive stored, read through the file it wrote and holds,
// never through its name opened again: with that name replaced by a link to another message
// during the last progress report, a message damaged on its way earns its ERROR receipt
// although the link leads to a valid one, and a whole message its OK receipt although the
// link leads to a damaged one. The twin: the whole message received without a swap.
TEST_F(MessageCopyTest, AReceiptJudgesTheStoredBytesNotWhatTheNameLeadsTo) {
    const std::string valid = makeMessage(random_text(20000, 16));
    const std::string damaged = makeMessage(random_text(20000, 17));
    const std::string validBytes = file_text(work_ / "out/" + valid);
    std::string bytes = file_text(work_ / "out/" + damaged);
    bytes[bytes.size() / 3] ^= 0x20;
    put_file(work_ / "out/" + damaged, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    // Where the links lead: a copy of each, outside the inbox.
    put_file(work_ / "valid.cms", std::vector<uint8_t>(validBytes.begin(), validBytes.end()));
    put_file(work_ / "damaged.cms", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    for (const std::string& n : {valid, damaged}) ASSERT_EQ(send(n), 0) << dump();

    // Once the last block is written, the name leads to target instead.
    struct Swap {
        std::string name, target;
        static void progress(void* ctx, int to, long done, long total, const char*) {
            const auto* s = static_cast<Swap*>(ctx);
            if (!to || done != total || s->target.empty()) return;
            const std::string aside = s->name + ".link";
            if (symlink(s->target.c_str(), aside.c_str()) != 0 || rename(aside.c_str(), s->name.c_str()) != 0)
                ADD_FAILURE() << "the name was not swapped";
        }
    };
    const struct Row {
        const std::string& name;
        const char* linkTo;  // nullptr: no swap
        bool ok;             // the receipt is OK (else ERROR, detail 301)
    } rows[] = {{damaged, "valid.cms", false}, {valid, "damaged.cms", true}, {valid, nullptr, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " -> " + (r.linkTo ? r.linkTo : "no swap"));
        const std::string local = work_ / "bob/" + r.name;
        std::remove(local.c_str());
        Swap swap{local, r.linkTo ? work_ / r.linkTo : ""};
        Handle bob, remote;
        ASSERT_EQ(bob.openLocal(work_ / "bob"), 0);
        ASSERT_EQ(vcRegCallback(bob.get(), &swap, Swap::progress), 0);
        ASSERT_EQ(openRemote(remote, "bob", kBobDn, 0), 0) << dump();
        ASSERT_EQ(copy(bob, r.name, remote), 0) << dump();
        EXPECT_EQ(vcGetLastError(bob.get()), r.ok ? 0 : 301);
        const std::string text = conftext_;
        if (r.ok) {
            EXPECT_EQ(text, r.name + kFull);
        } else {
            EXPECT_EQ(text.rfind(r.name + "\r\nERROR=", 0), 0u) << text;
        }
        EXPECT_EQ(checked(kBobDn, serverNode("alice", kAliceDn, "dwn", "CONFIRMATION::" + r.name)), text);
    }
}
}  // namespace
}  // namespace zelto::test
