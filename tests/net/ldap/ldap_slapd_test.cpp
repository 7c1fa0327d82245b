// Binds of the LDAP client against a real slapd (tests/peers/slapd.sh): simple, ldapi,
// StartTLS, ldaps, the SASL mechanisms, and the mutual-authentication check against a
// scripted server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "net/sasl/sasl_env.h"
#include "support/peers/ldap_responder.h"
#include "support/peers/loopback.h"
#include "support/peers/slapd_peer.h"
#include "support/peers/tls_fixture.h"
#include "support/peers/peer_process.h"
#include "tasn1.h"
#include "tldapclient.h"
#include "tls_layer.h"
#include "tsasl.h"

namespace {

using namespace zelto::test;

// The log patterns below spell this DN out again, so the two must change together.
const char kIvanDn[] = "cn=Ivan,ou=people,o=Zelto,c=KZ";

// One slapd serves the whole suite through the static slapd_. Each test gets its own SASL library
// directory and its own client.
class LdapSlapd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Whether the peer started is checked in every SetUp, so a failed start fails each test
        // with an assertion instead of crashing on a dead server.
        slapd_ = new SlapdPeer;
        // The platform's default trust store of the default ldaps context: the fixture CA.
        setenv("SSL_CERT_FILE", tls_pki("ca.pem").c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete slapd_;
        slapd_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(slapd_->ok());
        ASSERT_TRUE(lib_.ok());
        // The SASL library path is set before any bind, because the SASL mechanisms load from it.
        client_.SetLibSASL(lib_.c_path());
        client_.SetTimeOut(20);
    }
    // Unbinding here returns the client to a disconnected state even when a test stops at a failed
    // assertion.
    void TearDown() override { client_.UnBind(); }

    static std::string url(const char* scheme, int port, const std::string& userinfo, const std::string& dn = "") {
        return std::string(scheme) + "://" + (userinfo.empty() ? "" : userinfo + "@") + "127.0.0.1:" +
               std::to_string(port) + (dn.empty() ? "" : "/" + dn);
    }
    int bind(const std::string& u) { return client_.Bind(const_cast<char*>(u.c_str())); }

    // slapd_ is shared by every test in the suite and is created and deleted only in the suite
    // hooks.
    static SlapdPeer* slapd_;
    SaslLibDir lib_;
    TLDAPCLIENT client_;
};
SlapdPeer* LdapSlapd::slapd_ = nullptr;

TEST_F(LdapSlapd, SimpleBindRightAndWrongPassword) {
    // The count is taken first because earlier tests add the same log line. method=128 marks a
    // simple bind, and waitLog waits until the count reaches its target, then returns the count.
    const int before = slapd_->countLog("BIND dn=\"cn=Ivan,ou=people,o=Zelto,c=KZ\" method=128");
    EXPECT_EQ(0, bind(url("ldap", slapd_->ldapPort(), "ivan:Secret-1", kIvanDn)));
    EXPECT_EQ(before + 1, slapd_->waitLog("BIND dn=\"cn=Ivan,ou=people,o=Zelto,c=KZ\" method=128", before + 1));
    unsigned long sent = 0, received = 0;
    // Nonzero byte counts in both directions show that the bind went over the wire.
    client_.GetTransferBytes(&sent, &received);
    EXPECT_GT(sent, 0u);
    EXPECT_GT(received, 0u);
    client_.UnBind();
    // A wrong password returns 49 (invalid credentials) and leaves the client disconnected.
    EXPECT_EQ(49, bind(url("ldap", slapd_->ldapPort(), "ivan:wrong", kIvanDn)));
    EXPECT_FALSE(client_.isConnect());
}

TEST_F(LdapSlapd, LdapiWithTheSocketPathInTheUrl) {
    std::string path;
    // Each '/' becomes %2F because the socket path sits in the host part of the URL, so
    // /tmp/s/ldapi turns into %2Ftmp%2Fs%2Fldapi.
    for (char ch : slapd_->ldapiPath()) path += ch == '/' ? std::string("%2F") : std::string(1, ch);
    EXPECT_EQ(0, bind("ldapi://ivan:Secret-1@" + path + "/" + kIvanDn));
    EXPECT_EQ(1, client_.isLdapi);
    EXPECT_EQ(0, client_.tlsState);
    client_.UnBind();
    // ldapi never binds with SASL: a mechanism in the URL still makes a simple bind.
    const int before = slapd_->countLog("method=163");
    EXPECT_EQ(0, bind("ldapi://ivan:Secret-1:PLAIN@" + path + "/" + kIvanDn));
    EXPECT_EQ(before, slapd_->countLog("method=163"));
    client_.UnBind();
    // Without a host the fixed socket path is used (absent here).
    EXPECT_NE(0, bind(std::string("ldapi:///") + kIvanDn));
    EXPECT_FALSE(client_.isConnect());
}

TEST_F(LdapSlapd, StartTlsThenBind) {
    // NoBind connects without binding. SetSSL then upgrades the open connection with the fixture
    // CA, after which tlsState is 2.
    ASSERT_EQ(0, client_.NoBind(const_cast<char*>(url("ldap", slapd_->ldapPort(), "").c_str())));
    ASSERT_EQ(0, client_.SetSSL(nullptr, nullptr, const_cast<char*>(tls_pki("ca.pem").c_str()), nullptr, 1, 5));
    EXPECT_EQ(2, client_.tlsState);
    // A second SetSSL on a connection already in TLS returns 314.
    EXPECT_EQ(314, client_.SetSSL(nullptr, nullptr, nullptr, nullptr, 0, 0));
    EXPECT_EQ(0, bind(url("ldap", slapd_->ldapPort(), "ivan:Secret-1", kIvanDn)));
    SSL_CONNECT_INFO* info = nullptr;
    // A peer certificate in the info shows the TLS handshake completed against the server's
    // certificate.
    client_.GetInfoSSL(&info);
    ASSERT_NE(nullptr, info);
    EXPECT_NE(nullptr, info->peerCert);
    // A rebind on the live TLS connection keeps TLS.
    EXPECT_EQ(0, bind(url("ldap", slapd_->ldapPort(), "ivan:Secret-1", kIvanDn)));
    EXPECT_EQ(2, client_.tlsState);
}

TEST_F(LdapSlapd, LdapsWithThePlatformStore) {
    // No CA is passed here, so verification depends on the SSL_CERT_FILE set in SetUpTestSuite.
    EXPECT_EQ(0, bind(url("ldaps", slapd_->ldapsPort(), "ivan:Secret-1", kIvanDn)));
    EXPECT_EQ(2, client_.tlsState);
}

TEST_F(LdapSlapd, CertificateWithoutTheHostsNameIsRefused) {
    // openssl s_server with a certificate that names neither 127.0.0.1 nor localhost.
    const int port = free_loopback_port();
    std::string why;
    // start returns null and fills why when openssl cannot be started or the port does not open.
    // The certificate is otherwise served normally, so only the name check can refuse it.
    auto server = PeerProcess::start({find_program("openssl"), "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                      "-cert", tls_pki("nosan.pem"), "-key", tls_pki("nosan.key"), "-rev", "-quiet"},
                                     "127.0.0.1", port, &why);
    ASSERT_NE(nullptr, server) << why;
    // The refusal is 297, the client stays disconnected, and the TLS layer keeps an error text.
    EXPECT_EQ(297, bind(url("ldaps", port, "ivan:Secret-1", kIvanDn)));
    EXPECT_FALSE(client_.isConnect());
    EXPECT_NE(nullptr, client_.GetErrorStrSSL());
}

struct MechCase {
    const char* mech;
    // binds is the exact growth of the SASL bind log count for one successful exchange, for
    // example 3 for LOGIN.
    int binds;  // BindRequests the exchange takes with slapd (which sends its final data with
                // success: DIGEST-MD5's rspauth, SCRAM's signature)
};

// Test names and failure messages show the mechanism, not the record's bytes.
void PrintTo(const MechCase& m, std::ostream* os) { *os << m.mech; }

// The parameterized fixture reuses the shared slapd, the URL helper and the per-test client of
// LdapSlapd.
class LdapSlapdSasl : public LdapSlapd, public ::testing::WithParamInterface<MechCase> {};

// A correct password must add exactly m.binds SASL bind lines and log the mechanism. A wrong
// password for the same mechanism must fail and drop the connection.
TEST_P(LdapSlapdSasl, MechanismBindsWithItsRequestCount) {
    const MechCase m = GetParam();
    const std::string ok = std::string("alice:Secret-2:") + m.mech;
    const int before = slapd_->countLog("method=163");
    EXPECT_EQ(0, bind(url("ldap", slapd_->ldapPort(), ok)));
    EXPECT_EQ(before + m.binds, slapd_->waitLog("method=163", before + m.binds));
    EXPECT_GT(slapd_->waitLog("mech=" + std::string(m.mech), 1), 0);
    client_.UnBind();
    EXPECT_NE(0, bind(url("ldap", slapd_->ldapPort(), std::string("alice:wrong:") + m.mech)));
    EXPECT_FALSE(client_.isConnect());
}

// The name generator turns '-' into '_' because gtest parameter names allow only letters, digits
// and underscores, so SCRAM-SHA-256 becomes SCRAM_SHA_256.
INSTANTIATE_TEST_SUITE_P(Mechanisms, LdapSlapdSasl,
                         ::testing::Values(MechCase{"PLAIN", 1}, MechCase{"LOGIN", 3}, MechCase{"CRAM-MD5", 2},
                                           MechCase{"DIGEST-MD5", 2}, MechCase{"SCRAM-SHA-256", 2}),
                         [](const ::testing::TestParamInfo<MechCase>& p) {
                             std::string n = p.param.mech;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

// This runs DIGEST-MD5 inside the ldaps TLS channel, and the connection still reports tlsState 2
// afterwards.
TEST_F(LdapSlapd, DigestMd5OverLdaps) {
    EXPECT_EQ(0, bind(url("ldaps", slapd_->ldapsPort(), "alice:Secret-2:DIGEST-MD5")));
    EXPECT_EQ(2, client_.tlsState);
}

TEST_F(LdapSlapd, NtlmTravelsAsGssSpnegoWhichSlapdRefuses) {
    // The scripted peer answers 7 (auth method not supported), so the single request it records is
    // the one built for NTLM.
    LdapResponder peer({reply_bind(7)});
    TLDAPCLIENT probe;
    probe.SetLibSASL(lib_.c_path());
    EXPECT_EQ(7, probe.Bind(const_cast<char*>(("ldap://alice:Secret-2:NTLM@127.0.0.1:" + std::to_string(peer.port())).c_str())));
    const auto reqs = peer.requests();
    ASSERT_EQ(1u, reqs.size());
    const Bytes& der = reqs[0].der;
    const std::string wire(der.begin(), der.end());
    // The mechanism OCTET STRING (the NTLM message itself carries "NTLMSSP").
    EXPECT_NE(std::string::npos, wire.find("\x04\x0aGSS-SPNEGO"));
    EXPECT_EQ(std::string::npos, wire.find("\x04\x04NTLM"));
    // The real slapd also refuses NTLM, so this bind fails.
    EXPECT_NE(0, bind(url("ldap", slapd_->ldapPort(), "alice:Secret-2:NTLM")));
}

// A SASL server answering the client's bind requests through an in-process session. With
// finalWithSuccess the server data of the last step comes with the success result (the
// library's SASL_SUCCESS_DATA), else in a "bind in progress" answer followed by success;
// spoilFinal changes one byte of that final data (the server's proof).
class ScriptedSaslServer {
public:
    // The password callback knows only alice and returns 1 for anyone else. Flag value 4 is passed
    // only when final server data should ride with success.
    ScriptedSaslServer(SaslLibDir& lib, bool spoilFinal, bool finalWithSuccess) : spoil_(spoilFinal) {
        server_.SetGetPassFunc(nullptr, [](void*, char* user, char* out) {
            if (std::strcmp(user, "alice") != 0) return 1;
            std::strcpy(out, "Secret-2");
            return 0;
        });
        const int successData = 4;
        ok_ = server_.SInit(lib.c_path(), const_cast<char*>("zelto"), const_cast<char*>("ldap"),
                            const_cast<char*>("127.0.0.1"), nullptr, finalWithSuccess ? successData : 0, 0,
                            pair_.server()) == 0;
    }
    bool ok() const { return ok_; }

    // The reply parses the client's BindRequest. Path 1,2 is the SASL authentication inside the
    // bind operation, and its children 0 and 1 are the mechanism and the credentials.
    LdapReply reply() {
        return [this](const LdapRequest& r) {
            TASN1 t(0x30);
            t.ReadTreeLen(r.der.data(), static_cast<long>(r.der.size()), ASN1_END);
            unsigned char* mech = nullptr;
            unsigned char* creds = nullptr;
            long mechLen = 0, credsLen = 0;
            t.InfoNode(nullptr, nullptr, &mechLen, &mech, 1, 2, 0, ASN1_END);
            t.InfoNode(nullptr, nullptr, &credsLen, &creds, 1, 2, 1, ASN1_END);
            unsigned char* out = nullptr;
            long outLen = 0;
            // Only the first request starts the session with the mechanism. Every later one
            // continues it with SNext.
            const int rc = started_ ? server_.SNext(creds, credsLen, &out, &outLen)
                                    : server_.SStart(reinterpret_cast<char*>(mech), creds, credsLen, &out, &outLen);
            started_ = true;
            Bytes data(out, out + outLen);
            const std::string textData(data.begin(), data.end());
            // A step is final when the server finished with data, or when the data begins with
            // DIGEST-MD5's "rspauth=" or SCRAM's "v=". rfind(x, 0) == 0 tests a prefix.
            const bool final = (rc == 0 && !data.empty()) || textData.rfind("rspauth=", 0) == 0 ||
                               textData.rfind("v=", 0) == 0;
            // Spoiling flips the low bit of the middle byte, so the server proof no longer
            // verifies.
            if (final && spoil_) data[data.size() / 2] ^= 0x01;
            // 1 from the session maps to 14 (SASL bind in progress), 0 maps to success, and
            // anything else maps to 49.
            const long code = rc == 1 ? 14 : rc == 0 ? 0 : 49;
            // The server data goes in the [7] serverSaslCreds field. It is present whenever the
            // bind is in progress, even if empty, and otherwise only when there is data.
            const Bytes extra = (code == 14 || !data.empty()) ? tlv(0x87, data) : Bytes{};
            // 0x61 is the BindResponse of the answering message, which keeps the request's message
            // id.
            return ldap_message(r.msgId, ldap_result(0x61, code, "", "", extra));
        };
    }

private:
    // pair_ is declared before server_, so it is built first and outlives the session that uses
    // its server end.
    LoopbackPair pair_;
    TSASL server_;
    bool spoil_;
    bool started_ = false;
    bool ok_ = false;
};

// Each case gets a fresh scripted server and a peer with four replies, one per bind request. A
// spoiled proof must fail the bind and drop the connection, whether it came with success or in a
// step answered 14 before success.
TEST_F(LdapSlapd, ServerFinalDataMustAuthenticateTheServer) {
    struct Case {
        const char* mech;
        bool spoil, finalWithSuccess;
        bool accepted;
    } cases[] = {
        {"SCRAM-SHA-256", false, true, true},  {"SCRAM-SHA-256", true, true, false},
        {"DIGEST-MD5", false, true, true},     {"DIGEST-MD5", true, true, false},
        {"DIGEST-MD5", false, false, true},    {"DIGEST-MD5", true, false, false},
    };
    for (const auto& cs : cases) {
        ScriptedSaslServer brain(lib_, cs.spoil, cs.finalWithSuccess);
        ASSERT_TRUE(brain.ok());
        LdapResponder peer({brain.reply(), brain.reply(), brain.reply(), brain.reply()});
        TLDAPCLIENT c;
        c.SetLibSASL(lib_.c_path());
        const int rc = c.Bind(const_cast<char*>(
            ("ldap://alice:Secret-2:" + std::string(cs.mech) + "@127.0.0.1:" + std::to_string(peer.port())).c_str()));
        if (cs.accepted) {
            EXPECT_EQ(0, rc) << cs.mech << " final with success " << cs.finalWithSuccess;
        } else {
            EXPECT_NE(0, rc) << cs.mech << " accepted spoiled server data";
            EXPECT_FALSE(c.isConnect());
        }
    }
}

}  // namespace
