// Session authentication between two TAUTH objects, a client and a server, with containers
// and certificates of the test PKI and the stand-in provider. The store client cannot reach
// a directory here, so each side finds the other's certificate in a node store, the
// fallback the server node store gives the session.
#include "tauth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "crt_verify.h"
#include "crypto/cms_profile_fixture.h"
#include "foundation/provider/kcsp_standin_fixture.h"
#include "support/env/ipc_isolation.h"
#include "support/archive/mem_vnodes.h"
#include "support/pki/der_build.h"
#include "support/pki/session_crl_rollover.h"
#include "tcms_builders.h"
#include "tcrtsimple.h"
#include "testpki/testpki.h"
#include "textutil.h"

namespace {

namespace tp = zelto::testpki;
using zelto::test::standinHook;

constexpr const char* kClientDn = "C=KZ;O=Zelto Test;CN=authcli";
constexpr const char* kServerDn = "C=KZ;O=Zelto Test;CN=authsrv";
// A store URL without a host: the store client cannot bind and falls back to the node store
// at once, without any traffic.
constexpr const char* kNoDirectory = "ldap://";

std::string text(const std::vector<char>& buf) { return std::string(buf.data()); }

// A line buffer with room for the MAC suffix.
std::vector<char> line(const std::string& s, size_t room = TAUTH_MAC_SUFFIX + 1) {
    std::vector<char> buf(s.begin(), s.end());
    buf.resize(s.size() + room, '\0');
    return buf;
}

class TauthTest : public zelto::test::StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        pki_ = std::make_unique<tp::TestPki>(root());
        ASSERT_EQ(pki_->MintCAAndUser("authcli", &ca_, &client_), 0) << pki_->lastError();
        tp::UserSpec s;
        s.container = "authsrv";
        ASSERT_EQ(pki_->MintUser(s, &server_), 0) << pki_->lastError();
    }

    // Puts the exchange certificate of a side into the node store under its DN and serial.
    static void publish(TAUTH& side, const char* dn, const tp::Bytes& cert, zelto::test::MemVNodes& nodes) {
        char sn[TAUTH_SERIAL_TEXT];
        ASSERT_EQ(side.GetMySN(0, sn), 0);
        nodes.nodes()[std::string("$$Certificate$$") + dn + "$SER$" + sn].data = cert;
    }

    // Both sides initialised and able to find each other's certificate; with trust, the
    // test's CA loaded into the verifier, through which the peers' keys verify.
    void open(TAUTH& cli, TAUTH& srv, bool trust = true) {
        if (trust) {
            ASSERT_EQ(cert_vrf->SetCA(ca_.data(), ca_.size()), 0);
        }
        ASSERT_EQ(cli.InitCSP(const_cast<char*>("authcli"), nullptr), 0);
        ASSERT_EQ(srv.InitCSP(const_cast<char*>("authsrv"), nullptr), 0);
        ASSERT_EQ(nodes_.Connect(const_cast<char*>("mem")), 0);
        publish(cli, kClientDn, client_.exch, nodes_);
        publish(srv, kServerDn, server_.exch, nodes_);
        for (TAUTH* t : {&cli, &srv}) {
            t->SetStoreURL(const_cast<char*>(kNoDirectory));
            t->SetSFTP(&nodes_);
        }
        ASSERT_EQ(cli.GetMySN(0, cliSn_), 0);
        ASSERT_EQ(srv.GetMySN(0, srvSn_), 0);
    }

    // The login's key exchange in both directions.
    void exchange(TAUTH& cli, TAUTH& srv) {
        char wrapped[TAUTH_WRAPPED_TEXT];
        ASSERT_EQ(cli.ExpSessKey(const_cast<char*>(kServerDn), srvSn_, wrapped), 0);
        ASSERT_EQ(srv.ImpSessKey(const_cast<char*>(kClientDn), cliSn_, wrapped), 0);
        ASSERT_EQ(srv.ExpSessKey(const_cast<char*>(kClientDn), cliSn_, wrapped), 0);
        ASSERT_EQ(cli.ImpSessKey(const_cast<char*>(kServerDn), srvSn_, wrapped), 0);
    }

    // A protected line from one side checked by the other.
    static int pass(TAUTH& from, TAUTH& to, const std::string& s) {
        std::vector<char> buf = line(s);
        int rc = from.GetAuthMessForSend(buf.data());
        if (rc) return -rc;
        return to.CheckResponderMess(buf.data());
    }

    size_t countCalls(const std::string& entry) {
        size_t n = 0;
        for (const std::string& l : logLines()) n += l.rfind(entry + " ", 0) == 0;
        return n;
    }

    // The body in a child with its own IPC namespace: the host's certificate cache and the
    // parent's global verifier stay untouched.
    static void isolated(const std::function<void()>& body) { ZELTO_ISOLATED_IPC(body); }

    std::unique_ptr<tp::TestPki> pki_;
    tp::Bytes ca_;
    tp::UserCerts client_, server_;
    zelto::test::MemVNodes nodes_;
    char cliSn_[TAUTH_SERIAL_TEXT] = {0};
    char srvSn_[TAUTH_SERIAL_TEXT] = {0};
};

TEST_F(TauthTest, InitialisesWithAndWithoutContainer) {
    {
        // NULL: a context without container and nothing else.
        TAUTH t;
        standinHook<standin_log_enable_fn>("standin_log_enable")(1);
        EXPECT_EQ(t.InitCSP(nullptr, nullptr), 0);
        EXPECT_NE(t.hProv, 0u);
        EXPECT_EQ(t.hOwnSessKey, 0u);
        EXPECT_EQ(countCalls("CPGenKey"), 0u);
    }
    {
        // "": the same context, but key generation is tried and user keys are missing.
        TAUTH t;
        standinHook<standin_log_clear_fn>("standin_log_clear")();
        EXPECT_EQ(t.InitCSPOLD(const_cast<char*>("")), 88);
        EXPECT_NE(t.hOwnSessKey, 0u);
        EXPECT_EQ(countCalls("CPGenKey"), 1u);
    }
    TAUTH missing;
    EXPECT_EQ(missing.InitCSP(const_cast<char*>("nobody"), nullptr), 84);

    TAUTH t;
    ASSERT_EQ(t.InitCSP(const_cast<char*>("authcli"), nullptr), 0);
    EXPECT_NE(t.hExchKey, 0u);
    EXPECT_NE(t.hSigKey, 0u);
    EXPECT_NE(t.hOwnSessKey, 0u);
    // The blobs are the two keys' public-key blobs (type 6, then the certificate's key).
    ASSERT_GT(t.exchPubLen, 8u);
    ASSERT_GT(t.sigPubLen, 8u);
    EXPECT_EQ(t.exchPub[0], 6);
    EXPECT_NE(std::string(reinterpret_cast<char*>(t.exchPub), t.exchPubLen),
              std::string(reinterpret_cast<char*>(t.sigPub), t.sigPubLen));
}

TEST_F(TauthTest, SerialsOfTheBoundCertificates) {
    TAUTH t;
    unsigned char sn[128];
    unsigned int len = sizeof sn;
    EXPECT_EQ(t.GetMySNBin(1, sn, &len), 84);
    ASSERT_EQ(t.InitCSP(nullptr, nullptr), 0);
    EXPECT_EQ(t.GetMySNBin(1, sn, &len), 158);

    ASSERT_EQ(t.InitCSP(const_cast<char*>("authcli"), nullptr), 0);
    // INTEGER convention: a small serial as four little-endian octets.
    for (auto [which, serial] : {std::pair{1, client_.sigSerial}, std::pair{0, client_.exchSerial}}) {
        len = sizeof sn;
        ASSERT_EQ(t.GetMySNBin(which, sn, &len), 0);
        ASSERT_EQ(len, 4u);
        unsigned v = 0;
        std::memcpy(&v, sn, 4);
        EXPECT_EQ(v, serial);
        char b64[TAUTH_SERIAL_TEXT];
        ASSERT_EQ(t.GetMySN(which, b64), 0);
        unsigned char le[4];
        std::memcpy(le, &serial, 4);
        char want[16];
        Bin2Base(le, 4, reinterpret_cast<unsigned char*>(want), nullptr);
        EXPECT_STREQ(b64, want);
    }
    len = 2;
    EXPECT_EQ(t.GetMySNBin(1, sn, &len), 168);
}

TEST_F(TauthTest, ProtectedCommandsAndRepliesCheckInOrder) {
    isolated([&] {
        TAUTH cli, srv;
        open(cli, srv);
        exchange(cli, srv);
        // The login keeps the test's CA, the one its peers' keys were verified through.
        EXPECT_EQ(cert_vrf->CheckCA(), 1);

        // The same command twice: the second MAC covers both commands.
        std::vector<char> first = line("SITE IDLE 300"), second = line("SITE IDLE 300");
        ASSERT_EQ(cli.GetAuthMessForSend(first.data()), 0);
        ASSERT_EQ(cli.GetAuthMessForSend(second.data()), 0);
        const std::string a = text(first), b = text(second);
        ASSERT_EQ(a.rfind("SITE IDLE 300 [", 0), 0u) << a;
        EXPECT_EQ(a.back(), ']');
        EXPECT_NE(a, b);
        EXPECT_EQ(srv.CheckResponderMess(first.data()), 0);
        EXPECT_EQ(text(first), "SITE IDLE 300");
        EXPECT_EQ(srv.CheckResponderMess(second.data()), 0);

        for (const char* reply : {"200 Command okay.", "150 Opening data connection", "226 Transfer complete."})
            EXPECT_EQ(pass(srv, cli, reply), 0) << reply;
        EXPECT_EQ(pass(cli, srv, "LIST /receive"), 0);

        // A reply whose MAC text was changed fails, but its text still enters the running
        // MAC, so the sides stay in step for the next reply.
        std::vector<char> reply = line("250 Requested file action okay");
        ASSERT_EQ(srv.GetAuthMessForSend(reply.data()), 0);
        char& last = reply[std::strlen(reply.data()) - 2];
        last = last == 'A' ? 'B' : 'A';
        EXPECT_EQ(cli.CheckResponderMess(reply.data()), 102);
        EXPECT_EQ(text(reply), "250 Requested file action okay");
        EXPECT_EQ(pass(srv, cli, "200 Command okay."), 0);
    });
}

// A command lost, reordered or changed on the way makes that check and every later one fail:
// each checked line enters the running MAC, also one whose MAC differs.
TEST_F(TauthTest, LostReorderedOrChangedLinesBreakTheSession) {
    enum Fault { kDrop, kSwap, kChange };
    for (Fault fault : {kDrop, kSwap, kChange}) {
        SCOPED_TRACE(fault);
        isolated([&] {
            TAUTH cli, srv;
            open(cli, srv);
            exchange(cli, srv);
            ASSERT_EQ(pass(cli, srv, "SITE IDLE 300"), 0);
            std::vector<char> x = line("RETR message-one"), y = line("RETR message-two");
            ASSERT_EQ(cli.GetAuthMessForSend(x.data()), 0);
            ASSERT_EQ(cli.GetAuthMessForSend(y.data()), 0);
            if (fault == kDrop) {
                EXPECT_EQ(srv.CheckResponderMess(y.data()), 102);
            } else if (fault == kSwap) {
                EXPECT_EQ(srv.CheckResponderMess(y.data()), 102);
                EXPECT_EQ(srv.CheckResponderMess(x.data()), 102);
            } else {
                x[5] = 'X';
                EXPECT_EQ(srv.CheckResponderMess(x.data()), 102);
                EXPECT_EQ(text(x), "RETR Xessage-one");  // cut also when failing
                EXPECT_EQ(srv.CheckResponderMess(y.data()), 102);
            }
            EXPECT_EQ(pass(cli, srv, "SITE IDLE 300"), 102);
            // The other direction is unaffected.
            EXPECT_EQ(pass(srv, cli, "200 Command okay."), 0);
        });
    }
}

// Replies of a bad form are refused before they enter the running MAC, so a correct reply
// after them still checks; none of them is read past its end.
TEST_F(TauthTest, MalformedRepliesAreRefusedWithoutEnteringTheMac) {
    isolated([&] {
        TAUTH cli, srv;
        open(cli, srv);
        exchange(cli, srv);
        const std::string big(TAUTH_MAX_REPLY + 1, 'a');
        struct Case {
            std::string reply;
            int code;
        } cases[] = {
            {"200 OK [abcdefgh]", 97},                       // 17 characters
            {std::string(18, 'x'), 97},
            {big.substr(0, TAUTH_MAX_REPLY - 1) + "]", 98},  // no "["
            {"200 Command okay. [abcdefgh", 98},             // no final "]"
            {"[abcdefgh200 Command okay]", 98},              // only a suffix
            {big, 97},
        };
        for (const Case& c : cases) {
            std::vector<char> buf(c.reply.begin(), c.reply.end());
            buf.push_back('\0');
            EXPECT_EQ(cli.CheckResponderMess(buf.data()), c.code) << c.reply.substr(0, 40);
        }
        EXPECT_EQ(pass(srv, cli, "200 Command okay."), 0);

        // Long but well-formed replies enter the MAC: a 600-character reply and a MAC text
        // longer than any the provider makes answer 102 and break the session.
        std::string longReply = std::string(600, 'r') + " [" + std::string(100, 'A') + "]";
        std::vector<char> buf(longReply.begin(), longReply.end());
        buf.push_back('\0');
        EXPECT_EQ(cli.CheckResponderMess(buf.data()), 102);
        EXPECT_EQ(std::strlen(buf.data()), 600u);
        EXPECT_EQ(pass(srv, cli, "200 Command okay."), 102);
    });
}

TEST_F(TauthTest, KeyExchangeRefusesWrongPeersAndBadInput) {
    isolated([&] {
        TAUTH cli, srv;
        open(cli, srv);
        char out[TAUTH_WRAPPED_TEXT];
        // The certificate found must belong to the DN named (in whatever order): a store that
        // answers the server's certificate for the client's DN is not believed.
        nodes_.nodes()[std::string("$$Certificate$$") + kClientDn + "$SER$" + srvSn_].data = server_.exch;
        EXPECT_EQ(cli.ExpSessKey(const_cast<char*>(kClientDn), srvSn_, out), CRTS_ERR_DN_NOT_EQUAL);
        EXPECT_EQ(cli.ExpSessKey(const_cast<char*>("CN=authsrv;O=Zelto Test;C=KZ"), srvSn_, out), 0);

        const std::string longSerial(200, 'A');  // 150 bytes
        const std::string hugeKey(5000, 'A');
        struct Case {
            const char* serial;
            const char* wrapped;
            int code;
        } cases[] = {
            {"not*base64", out, 89},
            {"", out, 89},
            {longSerial.c_str(), out, 89},
            {srvSn_, "%%%%", 89},
            {srvSn_, hugeKey.c_str(), 89},
            {srvSn_, "AAAAAAAA", 87},  // decodes, but is no wrapped key
        };
        for (const Case& c : cases)
            EXPECT_EQ(cli.ImpSessKey(const_cast<char*>(kServerDn), const_cast<char*>(c.serial), const_cast<char*>(c.wrapped)), c.code)
                << c.serial << " " << std::string(c.wrapped).substr(0, 20);
        EXPECT_EQ(cli.hPeerSessKey, 0u);
        // A serial nobody published: the node store's answer, not success.
        EXPECT_NE(cli.ExpSessKey(const_cast<char*>(kServerDn), const_cast<char*>("AQIDBA=="), out), 0);

        // Without keys nothing is protected or checked.
        std::vector<char> cmd = line("SITE IDLE 300");
        EXPECT_EQ(cli.GetAuthMessForSend(cmd.data()), 90);
        TAUTH bare;
        EXPECT_EQ(bare.CheckResponderMess(cmd.data()), 95);
        EXPECT_EQ(bare.ExpSessKey(nullptr, srvSn_, out), 84);
    });
}

// A server whose subject holds a multi-valued part (CN=authmv+SERIALNUMBER=IIN1) is the one
// its DN names: the login takes its certificate; another CN is still refused.
TEST_F(TauthTest, KeyExchangeTakesAServerNamedByAMultiValuedPart) {
    using zelto::test::cat;
    using zelto::test::text;
    using zelto::test::tlv;
    const auto attr = [](uint8_t last, const std::string& value) {
        return zelto::test::name_attr(last, 0x13, text(value));
    };
    tp::UserSpec spec;
    spec.container = "authmv";
    spec.subjectName = tlv(0x30, cat({tlv(0x31, attr(0x06, "KZ")), tlv(0x31, attr(0x0A, "Zelto Test")),
                                      tlv(0x31, cat({attr(0x03, "authmv"), attr(0x05, "IIN1")}))}));
    tp::UserCerts mv;
    ASSERT_EQ(pki_->MintUser(spec, &mv), 0) << pki_->lastError();
    isolated([&] {
        TAUTH cli, srv;
        open(cli, srv);
        ASSERT_EQ(srv.InitCSP(const_cast<char*>("authmv"), nullptr), 0);
        const char* const dn = "C=KZ;O=Zelto Test;CN=authmv";
        publish(srv, dn, mv.exch, nodes_);
        char sn[TAUTH_SERIAL_TEXT];
        ASSERT_EQ(srv.GetMySN(0, sn), 0);
        char out[TAUTH_WRAPPED_TEXT];
        EXPECT_EQ(cli.ExpSessKey(const_cast<char*>(dn), sn, out), 0);
        const char* const other = "C=KZ;O=Zelto Test;CN=authsrv";
        nodes_.nodes()[std::string("$$Certificate$$") + other + "$SER$" + sn].data = mv.exch;
        EXPECT_EQ(cli.ExpSessKey(const_cast<char*>(other), sn, out), CRTS_ERR_DN_NOT_EQUAL);
    });
}

// The server's certificate passes the global verifier: with a CA loaded by the caller, one
// of another CA is refused and the login stops.
TEST_F(TauthTest, LoginChecksTheServerChainAgainstALoadedCa) {
    tp::TestPki other(root());
    tp::CaSpec spec;
    spec.container = "other-ca";
    spec.dn = "C=KZ;O=Elsewhere;CN=Other CA";
    tp::Bytes otherCa;
    ASSERT_EQ(other.MintCA(spec, &otherCa), 0) << other.lastError();
    for (const tp::Bytes* ca : {&otherCa, &ca_}) {
        isolated([&] {
            TAUTH cli, srv;
            open(cli, srv, false);
            ASSERT_EQ(cli.SetCA(const_cast<unsigned char*>(ca->data()), static_cast<long>(ca->size())), 0);
            ASSERT_EQ(cert_vrf->CheckCA(), 1);
            char out[TAUTH_WRAPPED_TEXT];
            const int rc = cli.ExpSessKey(const_cast<char*>(kServerDn), srvSn_, out);
            if (ca == &otherCa)
                EXPECT_NE(rc, 0);
            else
                EXPECT_EQ(rc, 0);
        });
    }
}

// Each provider step of the running MACs answers its own code.
TEST_F(TauthTest, ProviderFailuresOfTheMacSteps) {
    struct Case {
        const char* entry;
        int send, check;
    } cases[] = {
        {"CPCreateHash", 91, 96},
        {"CPHashData", 92, 99},
        {"CPDuplicateHash", 93, 100},
        {"CPGetHashParam", 94, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        isolated([&] {
            TAUTH cli, srv;
            open(cli, srv);
            exchange(cli, srv);
            auto fault = standinHook<standin_fault_fn>("standin_fault");
            std::vector<char> cmd = line("SITE IDLE 300");
            fault(c.entry, 0, 0, 1);
            EXPECT_EQ(cli.GetAuthMessForSend(cmd.data()), c.send);
            ASSERT_EQ(cli.GetAuthMessForSend(cmd.data()), 0);
            fault(c.entry, 0, 0, 1);
            EXPECT_EQ(srv.CheckResponderMess(cmd.data()), c.check);
        });
    }
}

TEST_F(TauthTest, DigestsAndSignaturesOfData) {
    TAUTH none;
    unsigned char data[] = "CONFIRMATION::message\r\nOK";
    unsigned char sig[2048], digest[128], again[128];
    unsigned long sigLen = 0, len = 0, againLen = 0;
    EXPECT_EQ(none.SignData(data, sizeof data - 1, sig, &sigLen), 1);
    // Without a main context the digest comes from the verify-only context.
    ASSERT_EQ(none.HashData(data, sizeof data - 1, digest, &len), 0);
    EXPECT_EQ(len, 32u);
    EXPECT_NE(none.hVerifyProv, 0u);

    TAUTH t;
    ASSERT_EQ(t.InitCSP(const_cast<char*>("authcli"), nullptr), 0);
    ASSERT_EQ(t.HashData(data, sizeof data - 1, again, &againLen), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), len), std::string(reinterpret_cast<char*>(again), againLen));
    ASSERT_EQ(t.SignData(data, sizeof data - 1, sig, &sigLen), 0);
    EXPECT_EQ(sigLen, 64u);

    unsigned char* cert = client_.sig.data();
    const unsigned long certLen = client_.sig.size();
    EXPECT_EQ(none.CheckData(data, sizeof data - 1, sig, sigLen, cert, certLen), 0);
    data[0] ^= 1;
    EXPECT_EQ(none.CheckData(data, sizeof data - 1, sig, sigLen, cert, certLen), 5);
    data[0] ^= 1;
    // Another key's certificate, or none that imports.
    EXPECT_EQ(none.CheckData(data, sizeof data - 1, sig, sigLen, server_.sig.data(), server_.sig.size()), 5);
    unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(none.CheckData(data, sizeof data - 1, sig, sigLen, junk, sizeof junk), 4);
}

TEST_F(TauthTest, CertificatesKeptWithTheKeys) {
    TAUTH t;
    unsigned int len = 0;
    EXPECT_EQ(t.GetCert(1, nullptr, &len), 84);
    ASSERT_EQ(t.InitCSP(const_cast<char*>("authcli"), nullptr), 0);
    struct Case {
        int which;
        const tp::Bytes& want;
    } cases[] = {{1, client_.sig}, {0, client_.exch}};
    for (const Case& c : cases) {
        len = 0;
        ASSERT_EQ(t.GetCert(c.which, nullptr, &len), 0);
        ASSERT_EQ(len, c.want.size());
        tp::Bytes got(len);
        ASSERT_EQ(t.GetCert(c.which, got.data(), &len), 0);
        EXPECT_EQ(got, c.want);
    }
    len = 0;
    ASSERT_EQ(t.GetCertCA(nullptr, &len), 0);
    tp::Bytes ca(len);
    ASSERT_EQ(t.GetCertCA(ca.data(), &len), 0);
    EXPECT_EQ(ca, ca_);

    // A certificate is kept only when it ends where its DER does.
    tp::Bytes cut(client_.sig.begin(), client_.sig.end() - 1);
    EXPECT_EQ(t.SetCert(1, cut.data(), static_cast<unsigned>(cut.size())), 109);
    EXPECT_EQ(t.SetCert(1, client_.sig.data(), static_cast<unsigned>(client_.sig.size())), 0);
    // The server's certificate belongs to no key of this container.
    EXPECT_EQ(t.SetCert(1, server_.sig.data(), static_cast<unsigned>(server_.sig.size())), 169);
}

// The verifier's CA and CRL change only while none is in force.
TEST_F(TauthTest, CaAndCrlReachTheGlobalVerifierOnlyWhileNoneIsInForce) {
    tp::CrlSpec spec;
    spec.entries = {{server_.sigSerial, tp::kReasonKeyCompromise}};
    tp::Bytes crl;
    ASSERT_EQ(pki_->MintCRL(spec, &crl), 0) << pki_->lastError();
    EXPECT_EQ(zelto::test::run_child([&] {
                  TAUTH t;
                  EXPECT_EQ(t.SetCA(ca_.data(), 0), 109);
                  EXPECT_EQ(t.SetCA(), 84);
                  ASSERT_EQ(t.InitCSP(const_cast<char*>("authcli"), nullptr), 0);
                  EXPECT_EQ(t.SetCA(), 0);
                  EXPECT_EQ(cert_vrf->CheckCA(), 1);
                  // In force: nothing is looked at.
                  EXPECT_EQ(t.SetCA(nullptr, 0), 0);

                  EXPECT_EQ(t.SetCRL(nullptr, 0), 109);
                  EXPECT_EQ(t.SetCRL(static_cast<char*>(nullptr)), 109);
                  ASSERT_EQ(t.SetCRL(crl.data(), static_cast<long>(crl.size())), 0);
                  EXPECT_EQ(cert_vrf->CheckCRL(), 1);
                  EXPECT_EQ(t.SetCRL(static_cast<char*>(nullptr)), 0);
                  EXPECT_NE(cert_vrf->Verify(server_.sig.data(), server_.sig.size()), 0);
                  EXPECT_EQ(cert_vrf->Verify(client_.sig.data(), client_.sig.size()), 0);
              }),
              0);
}

// A CRL given as DER is checked against the CA like one fetched by URL: CRLs under the CA's
// name forged with another key or with zero signature bits are refused, and the CA's own CRL
// then loads; without a CA the CRL is refused.
TEST_F(TauthTest, ACrlGivenAsDerIsCheckedAgainstTheCa) {
    tp::TestPki rogue(root());
    tp::CaSpec rogueSpec;
    rogueSpec.container = "rogue-ca";  // the CA's name, another key
    ASSERT_EQ(rogue.MintCA(rogueSpec, nullptr), 0) << rogue.lastError();
    tp::CrlSpec listsClient, listsServer;
    listsClient.entries = {{client_.sigSerial, tp::kReasonKeyCompromise}};
    listsServer.entries = {{server_.sigSerial, tp::kReasonKeyCompromise}};
    tp::Bytes real, byRogue, unsigned_;
    ASSERT_EQ(pki_->MintCRL(listsServer, &real), 0) << pki_->lastError();
    ASSERT_EQ(rogue.MintCRL(listsClient, &byRogue), 0) << rogue.lastError();
    listsClient.zeroSignature = true;
    ASSERT_EQ(pki_->MintCRL(listsClient, &unsigned_), 0) << pki_->lastError();
    auto setCRL = [](TAUTH& t, tp::Bytes& der) { return t.SetCRL(der.data(), static_cast<long>(der.size())); };
    EXPECT_EQ(zelto::test::run_child([&] {
                  TAUTH t;
                  ASSERT_EQ(t.InitCSP(const_cast<char*>("authcli"), nullptr), 0);
                  EXPECT_EQ(setCRL(t, real), CRTV_ERR_NO_CA);
                  EXPECT_EQ(cert_vrf->CheckCRL(), 0);
                  ASSERT_EQ(t.SetCA(), 0);
                  EXPECT_EQ(setCRL(t, byRogue), CRTV_ERR_NOT_FROM_CA);
                  EXPECT_EQ(setCRL(t, unsigned_), CRTV_ERR_CRL_SIGNATURE);
                  EXPECT_EQ(cert_vrf->CheckCRL(), 0);
                  EXPECT_EQ(cert_vrf->Verify(client_.sig.data(), client_.sig.size()), 0);
                  EXPECT_EQ(setCRL(t, real), 0);
                  EXPECT_EQ(cert_vrf->CheckCRL(), 1);
                  EXPECT_EQ(cert_vrf->Verify(client_.sig.data(), client_.sig.size()), 0);
                  EXPECT_EQ(cert_vrf->Verify(server_.sig.data(), server_.sig.size()), CRTV_ERR_REVOKED);
              }),
              0);
}

// The session's SetCRL answers 0 at once only while the verifier holds a CRL checked under the
// CA in force, unexpired. Under the old CA of a rollover, expired but not yet dropped, the new
// CA's CRL is refused rather than reported loaded (see session_crl_rollover.h); a CRL loaded
// unchecked keeps neither form of SetCRL from checking and taking the session's.
TEST_F(TauthTest, SetCrlAnswers0OnlyWithACrlCheckedUnderTheCaInForce) {
    tp::Rollover r;
    ASSERT_EQ(tp::MintRollover(root(), 600, &r), 0) << r.error;
    zelto::test::check_session_crl_rollover<TAUTH>(r);

    tp::CrlSpec listsClient;
    listsClient.entries = {{client_.sigSerial, tp::kReasonKeyCompromise}};
    tp::Bytes empty, revoking;
    ASSERT_EQ(pki_->MintCRL(tp::CrlSpec{}, &empty), 0) << pki_->lastError();
    ASSERT_EQ(pki_->MintCRL(listsClient, &revoking), 0) << pki_->lastError();
    for (bool uncheckedFirst : {true, false}) {
        SCOPED_TRACE(uncheckedFirst ? "an empty CRL loaded unchecked before" : "no CRL before");
        EXPECT_EQ(zelto::test::run_child([&] {
                      zelto::test::ScopedVerifier own;
                      ASSERT_EQ(own.trust(ca_), 0);
                      if (uncheckedFirst) {
                          ASSERT_EQ(cert_vrf->SetCRL(empty.data(), empty.size(), 0), 0);
                      }
                      TAUTH t;
                      // Not in force for the session: the URL form goes on to fetch its CRL.
                      EXPECT_EQ(t.SetCRL(static_cast<char*>(nullptr)), 109);
                      EXPECT_EQ(t.SetCRL(revoking.data(), static_cast<long>(revoking.size())), 0);
                      EXPECT_EQ(cert_vrf->Verify(client_.sig.data(), client_.sig.size()), CRTV_ERR_REVOKED);
                      EXPECT_EQ(t.SetCRL(static_cast<char*>(nullptr)), 0);
                  }),
                  0);
    }
}

TEST_F(TauthTest, LastErrorOfTheProvider) {
    TAUTH t;
    ASSERT_EQ(t.InitCSP(nullptr, nullptr), 0);
    unsigned char sn[8];
    unsigned int len = sizeof sn;
    EXPECT_EQ(t.GetMySNBin(1, sn, &len), 158);
    KCSP_HANDLE k = 0;
    EXPECT_FALSE(CPGetUserKey(t.hProv, KCSP_AT_SIGNATURE, &k));
    EXPECT_EQ(t.CSPLastError(), lastError());
    EXPECT_NE(t.CSPLastError(), 0u);
}

// Signed confirmations: a client signs, a server checks with the signer's certificate from
// its store (here the node store).
class TauthMessageTest : public TauthTest {
protected:
    // The node name of a certificate under its subject and Base64 serial.
    static std::string certNode(const char* dn, unsigned serial) {
        unsigned char le[4];
        std::memcpy(le, &serial, 4);
        char b64[16];
        Bin2Base(le, 4, reinterpret_cast<unsigned char*>(b64), nullptr);
        return std::string("$$Certificate$$") + dn + "$SER$" + b64;
    }

    // The node name of a certificate under its subject and a serial of any length.
    static std::string certNode(const char* dn, const tp::Bytes& serial) {
        std::string b64(4 * ((serial.size() + 2) / 3) + 1, '\0');
        long n = 0;
        Bin2Base(serial.data(), static_cast<long>(serial.size()), reinterpret_cast<unsigned char*>(&b64[0]), &n);
        b64.resize(static_cast<size_t>(n));
        return std::string("$$Certificate$$") + dn + "$SER$" + b64;
    }

    // Drops the certificate from the client container's signature key, which keeps only the
    // serial given.
    void keepOnlySerial(const tp::Bytes& serial) {
        const std::string dir = root() + "/authcli/";
        for (int num = 1; num < 8; ++num) {
            const std::string crt = dir + std::to_string(num) + ".crt";
            std::ifstream in(crt, std::ios::binary);
            const tp::Bytes der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (der != client_.sig) continue;
            std::ofstream(dir + std::to_string(num) + ".sn", std::ios::binary)
                .write(reinterpret_cast<const char*>(serial.data()), static_cast<std::streamsize>(serial.size()));
            ASSERT_EQ(std::remove(crt.c_str()), 0);
            return;
        }
        FAIL() << "no key of the client's signature certificate";
    }

    // A session with the store settings of the tests.
    void prepare(TAUTH& t, const char* container) {
        ASSERT_EQ(t.InitCSP(const_cast<char*>(container), nullptr), 0);
        t.SetStoreURL(const_cast<char*>(kNoDirectory));
        t.SetSFTP(&nodes_);
    }

    tp::Bytes create(TAUTH& t, const std::string& content, int* rc) {
        tp::Bytes out(8192);
        unsigned long len = out.size();
        tp::Bytes c(content.begin(), content.end());
        *rc = t.CreateMessage(const_cast<char*>(kClientDn), c.data(), c.size(), out.data(), &len);
        out.resize(*rc ? 0 : len);
        return out;
    }

    static int check(TAUTH& t, const char* signer, tp::Bytes msg, CMS_SIGN_INFO** info) {
        return t.CheckMessage(const_cast<char*>(signer), msg.data(), msg.size(), info);
    }

    void SetUp() override {
        TauthTest::SetUp();
        // Signers verify only through a CA: the test's, in a verifier of the test's own.
        ASSERT_EQ(verifier_.trust(ca_), 0);
        ASSERT_EQ(nodes_.Connect(const_cast<char*>("mem")), 0);
        nodes_.nodes()[certNode(kClientDn, client_.sigSerial)].data = client_.sig;
    }

    zelto::test::ScopedVerifier verifier_;
};

TEST_F(TauthMessageTest, ConfirmationsRoundTripAndRefuseChanges) {
    isolated([&] {
        TAUTH cli, srv;
        prepare(cli, "authcli");
        prepare(srv, "authsrv");
        const std::string content = "msg-0001.tbz\r\nOK";
        int rc = 0;
        const tp::Bytes msg = create(cli, content, &rc);
        ASSERT_EQ(rc, 0);

        CMS_SIGN_INFO* info = nullptr;
        ASSERT_EQ(check(srv, kClientDn, msg, &info), 0);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(info->content), static_cast<size_t>(info->contentLen)), content);
        EXPECT_EQ(check(srv, "CN=authcli;O=Zelto Test;C=KZ", msg, &info), 0);
        EXPECT_EQ(check(srv, kServerDn, msg, &info), 105);

        // The content changed after signing, and the signature (the message's last octets).
        tp::Bytes changed = msg;
        const auto at = std::search(changed.begin(), changed.end(), content.begin(), content.end());
        ASSERT_NE(at, changed.end());
        *at = 'X';
        EXPECT_EQ(check(srv, kClientDn, changed, &info), 107);
        changed = msg;
        changed.back() ^= 1;
        EXPECT_EQ(check(srv, kClientDn, changed, &info), 108);

        // A message too large for the caller's buffer leaves buffer and length alone.
        tp::Bytes small(msg.size() - 1, 0xAA);
        unsigned long len = small.size();
        tp::Bytes c(content.begin(), content.end());
        EXPECT_NE(cli.CreateMessage(const_cast<char*>(kClientDn), c.data(), c.size(), small.data(), &len), 0);
        EXPECT_EQ(len, msg.size() - 1);
        EXPECT_EQ(small, tp::Bytes(msg.size() - 1, 0xAA));
    });
}

// A signer named by a host-like name matches the whole CN of its certificate; C and O are not
// looked at. A CN that only starts with the name, up to a blank, is another party.
TEST_F(TauthMessageTest, SignerGivenAsHostLikeName) {
    const struct {
        const char* container;
        const char* cn;
        int rc;  // of the check as hostuser.zelto.kz
    } signers[] = {
        {"hostuser", "hostuser.zelto.kz", 0},
        {"hostevil", "hostuser.zelto.kz evil", 105},
    };
    for (const auto& c : signers) {
        SCOPED_TRACE(c.cn);
        tp::UserSpec s;
        s.container = c.container;
        s.cn = c.cn;
        s.org = "Elsewhere";
        tp::UserCerts host;
        ASSERT_EQ(pki_->MintUser(s, &host), 0) << pki_->lastError();
        const std::string dn = std::string("C=KZ;O=Elsewhere;CN=") + c.cn;
        nodes_.nodes()[certNode(dn.c_str(), host.sigSerial)].data = host.sig;
        isolated([&] {
            TAUTH signer, srv;
            prepare(signer, c.container);
            prepare(srv, "authsrv");
            tp::Bytes out(8192);
            unsigned long len = out.size();
            unsigned char content[] = "msg-0002.tbz\r\nDELETE";
            ASSERT_EQ(signer.CreateMessage(const_cast<char*>(dn.c_str()), content, sizeof content - 1, out.data(), &len),
                      0);
            out.resize(len);
            CMS_SIGN_INFO* info = nullptr;
            EXPECT_EQ(check(srv, "hostuser.zelto.kz", out, &info), c.rc);
            EXPECT_EQ(check(srv, "other.zelto.kz", out, &info), 105);
            // By its DN the signer is found either way.
            EXPECT_EQ(check(srv, dn.c_str(), out, &info), 0);
        });
    }
}

// Without a certificate kept with the signature key, the first confirmation fetches it from
// the store and keeps it there; later ones, also of new sessions, never ask the store.
TEST_F(TauthMessageTest, SignerCertificateIsFetchedOnceAndKeptWithTheKey) {
    tp::Bytes serial(4);
    std::memcpy(serial.data(), &client_.sigSerial, 4);
    keepOnlySerial(serial);
    if (HasFatalFailure()) return;
    isolated([&] {
        {
            TAUTH cli;
            prepare(cli, "authcli");
            unsigned int len = 0;
            ASSERT_NE(cli.GetCert(1, nullptr, &len), 0);
            int rc = 0;
            create(cli, "first\r\nOK", &rc);
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(cli.GetCert(1, nullptr, &len), 0);
            EXPECT_EQ(len, client_.sig.size());
            nodes_.nodes().clear();  // the store can no longer answer
            create(cli, "second\r\nOK", &rc);
            EXPECT_EQ(rc, 0);
        }
        TAUTH next;
        prepare(next, "authcli");
        int rc = 0;
        const tp::Bytes msg = create(next, "third\r\nOK", &rc);
        EXPECT_EQ(rc, 0);
        // The checker has no store answer either: only a certificate included in the message
        // (both sides using them) serves it.
        TAUTH srv;
        prepare(srv, "authsrv");
        srv.UseIncCert(true);
        CMS_SIGN_INFO* info = nullptr;
        EXPECT_NE(check(srv, kClientDn, msg, &info), 0);
        next.UseIncCert(true);
        EXPECT_EQ(check(srv, kClientDn, create(next, "fourth\r\nOK", &rc), &info), 0);
    });
}

// A signature key that keeps only a serial of more than 64 octets, which the login takes (up
// to 128): the confirmation is made with the store's certificate for that serial (the key's
// certificate issued again by the CA with that serial).
TEST_F(TauthMessageTest, SignerSerialLongerThan64Octets) {
    tp::Bytes serial(100);
    for (size_t i = 0; i < serial.size(); ++i) serial[i] = static_cast<uint8_t>(i + 1);
    TCertificate c;
    ASSERT_EQ(c.SetCertificate(client_.sig.data(), zelto::test::len_of(client_.sig)), 0);
    ASSERT_EQ(c.SetSerialNumber(serial.data(), zelto::test::len_of(serial)), 0);
    tp::Bytes tbs(static_cast<size_t>(c.GetTBSSize())), sig;
    ASSERT_EQ(c.GetTBS(tbs.data()), 0);
    ASSERT_EQ(pki_->SignWithCA(tbs, &sig), 0) << pki_->lastError();
    ASSERT_EQ(c.AddSignature(sig.data(), zelto::test::len_of(sig)), 0);
    tp::Bytes longSerial(static_cast<size_t>(c.GetCertificateSize()));
    ASSERT_EQ(c.GetCertificate(longSerial.data()), 0);
    keepOnlySerial(serial);
    if (HasFatalFailure()) return;
    nodes_.nodes()[certNode(kClientDn, serial)].data = longSerial;
    isolated([&] {
        TAUTH cli, srv;
        prepare(cli, "authcli");
        prepare(srv, "authsrv");
        char text[TAUTH_SERIAL_TEXT];
        ASSERT_EQ(cli.GetMySN(1, text), 0);
        int rc = 0;
        const tp::Bytes msg = create(cli, "long\r\nOK", &rc);
        ASSERT_EQ(rc, 0);
        CMS_SIGN_INFO* info = nullptr;
        EXPECT_EQ(check(srv, kClientDn, msg, &info), 0);
    });
}

// A confirmation another party co-signed: checking the named signer fetches that signer's
// certificate only, so a co-signer the store does not know is no obstacle.
TEST_F(TauthMessageTest, OnlyTheNamedSignersCertificateIsFetched) {
    isolated([&] {
        TAUTH cli, srv, checker;
        prepare(cli, "authcli");
        prepare(srv, "authsrv");
        prepare(checker, "authsrv");
        int rc = 0;
        const tp::Bytes msg = create(cli, "co-signed\r\nOK", &rc);
        ASSERT_EQ(rc, 0);
        // authsrv co-signs; the store has no certificate of it.
        TCMS_SIGNED m;
        CMS_SIGN_INFO* info = nullptr;
        ASSERT_EQ(m.LoadSigned(-2, const_cast<uint8_t*>(msg.data()), static_cast<long>(msg.size()), &info), 0);
        unsigned char* attrs = nullptr;
        long attrsLen = 0;
        ASSERT_EQ(m.GetAttribute(server_.sig.data(), static_cast<long>(server_.sig.size()), info->signers[0]->digest,
                                 info->signers[0]->digestLen, &attrs, &attrsLen),
                  0);
        tp::Bytes sig(2048);
        unsigned long sigLen = 0;
        ASSERT_EQ(srv.SignData(attrs, static_cast<unsigned long>(attrsLen), sig.data(), &sigLen), 0);
        ASSERT_EQ(m.AddSignature(attrs, attrsLen, sig.data(), static_cast<long>(sigLen)), 0);
        tp::Bytes both(static_cast<size_t>(m.GetSize()));
        ASSERT_EQ(m.GetData(both.data()), 0);

        CMS_SIGN_INFO* out = nullptr;
        ASSERT_EQ(check(checker, kClientDn, both, &out), 0);
        EXPECT_EQ(out->count, 2);
        EXPECT_NE(check(checker, kServerDn, both, &out), 0);
    });
}

}  // namespace
