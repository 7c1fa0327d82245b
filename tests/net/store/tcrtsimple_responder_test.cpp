// The certificate store client over a real connection to a scripted directory: a search
// stopped after ten entries leaves nothing behind for the next fetch on the same object, a
// directory that never ends its answer cannot hold the fetch that gave up on it, and a
// connection the directory ended while idle is bound again.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/ldap/ldap_step_hook.h"
#include "net/sasl/sasl_env.h"
#include "support/archive/mem_vnodes.h"
#include "support/peers/ldap_responder.h"
#include "support/peers/tls_fixture.h"
#include "support/peers/tls_ldap_link.h"
#include "support/peers/tunnel_proxy.h"
#include "support/pki/cert_store_ldif.h"
#include "support/env/scratch_dir.h"
#include "tcrtsimple.h"
#include "tldapclient.h"
#include "testpki/testpki.h"

namespace {

namespace tp = zelto::testpki;
using namespace zelto::test;
using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A searchResultEntry with one value of one attribute (userCertificate by default).
Bytes entry(long id, const std::string& dn, const Bytes& value, const std::string& attr = "userCertificate;binary") {
    const Bytes attrs = tlv(0x30, tlv(0x30, cat({tlv(0x04, text(attr)), tlv(0x31, tlv(0x04, value))})));
    return ldap_message(id, tlv(0x64, cat({tlv(0x04, text(dn)), attrs})));
}

// count entries with junk values of 926 bytes (entries of about 1000 bytes, so the reads of
// 4096 bytes that take eleven of them stop inside the thirteenth), then the search's end.
LdapReply many_entries(int count) {
    return [count](const LdapRequest& r) {
        Bytes all;
        for (int i = 0; i < count; ++i) {
            const Bytes e = entry(r.msgId, "cn=many" + std::to_string(i) + ",o=Zelto,c=KZ", Bytes(926, 'j'));
            all.insert(all.end(), e.begin(), e.end());
        }
        const Bytes done = ldap_message(r.msgId, ldap_result(0x65, 0));
        all.insert(all.end(), done.begin(), done.end());
        return all;
    };
}

class StoreResponderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        tp::TestPki pki(dir_->path());
        Bytes ca;
        ASSERT_EQ(pki.MintCA(tp::CaSpec{}, &ca), 0) << pki.lastError();
        tp::UserSpec u;
        u.cn = u.container = "ravenholm";
        u.notBeforeOffset = -3 * 86400;
        u.serial = 0x5150;
        ASSERT_EQ(pki.MintCertificate(u, &cert_), 0) << pki.lastError();
        // Another certificate with ravenholm's name and serial: what a forged answer, or a
        // second directory, hands out.
        u.container = "ravenholm-forged";
        ASSERT_EQ(pki.MintCertificate(u, &forged_), 0) << pki.lastError();
        ASSERT_NE(forged_, cert_);
        ASSERT_EQ(cert_serial(forged_), cert_serial(cert_));
    }
    static void TearDownTestSuite() { delete dir_; }

    // A store client of the directory on port with a time-out of two seconds; userinfo
    // ("user:password@") goes into its URL.
    static std::unique_ptr<TCRTSIMPLE> client(int port, const std::string& userinfo = "") {
        std::unique_ptr<TCRTSIMPLE> s(new TCRTSIMPLE);
        std::string url = "ldap://" + userinfo + "127.0.0.1:" + std::to_string(port);
        s->SetStoreURL(&url[0]);
        s->SetTimeOut(2);
        return s;
    }
    // The directory's answer to the search for ravenholm: the entry, then the search's end.
    static LdapReply ravenholm_answer(const Bytes& cert = cert_) {
        return [cert](const LdapRequest& r) {
            return cat({entry(r.msgId, "cn=ravenholm,o=Zelto,c=KZ", cert), ldap_message(r.msgId, ldap_result(0x65, 0))});
        };
    }
    // The directory's answer to the read of the CRL entry: crl as its CRL value.
    static LdapReply crl_answer(const Bytes& crl) {
        return [crl](const LdapRequest& r) {
            return cat({entry(r.msgId, "cn=crl,o=Zelto,c=KZ", crl, "CRL"), ldap_message(r.msgId, ldap_result(0x65, 0))});
        };
    }
    // Fetches ravenholm's certificate by its serial for his DN.
    static int fetch(TCRTSIMPLE& s, unsigned char** out, long* len) {
        Bytes sn = cert_serial(cert_);
        *out = nullptr;
        *len = 0;
        return s.GetCertBySerial(0, "C=KZ;O=Zelto Test;CN=ravenholm", sn.data(), static_cast<long>(sn.size()), out, len);
    }

    // A search answer under id that hands out the forged certificate.
    static Bytes forged_answer(long id) {
        return cat({entry(id, "cn=ravenholm,o=Zelto,c=KZ", forged_), ldap_message(id, ldap_result(0x65, 0))});
    }

    static ScratchDir* dir_;
    static Bytes cert_;
    static Bytes forged_;
};

ScratchDir* StoreResponderTest::dir_ = nullptr;
Bytes StoreResponderTest::cert_;
Bytes StoreResponderTest::forged_;

TEST_F(StoreResponderTest, TheFetchAfterAnAbandonedSearchReadsOnlyItsOwnConnection) {
    LdapResponder directory({
        reply_bind(0),
        many_entries(15),
        reply_bind(0),
        ravenholm_answer(),
    });
    auto store = client(directory.port());
    // A time-out far above what a busy machine takes for the answer, so that an answer that
    // waited for it stands out.
    store->SetTimeOut(10);
    unsigned char* out = nullptr;
    long len = 0;
    EXPECT_EQ(store->GetCertByCN(0, "many", &out, &len), CRTS_ERR_READ) << "ten entries read, the rest abandoned";
    const auto start = Clock::now();
    ASSERT_EQ(store->GetCertByCN(0, "ravenholm", &out, &len), CRTS_OK);
    EXPECT_LT(ms_since(start), 5000) << "answered at once, not after a time-out";
    EXPECT_EQ(Bytes(out, out + len), cert_);
}

// After ten entries the client abandons the search and unbinds; a directory that goes on
// sending entries, flooding or dripping, is cut off by the bounds of the closing drain.
TEST_F(StoreResponderTest, ADirectoryThatNeverEndsItsAnswerCannotHoldTheFetch) {
    for (int pauseMs : {0, 200}) {
        SCOPED_TRACE(pauseMs ? "drip" : "flood");
        auto directory = std::make_unique<LdapResponder>(std::vector<LdapReply>{reply_bind(0), many_entries(15)});
        directory->endless(
            [](const LdapRequest& r) { return entry(r.msgId, "cn=more,o=Zelto,c=KZ", Bytes(700, 'm')); }, pauseMs);
        auto store = client(directory->port());
        std::atomic<bool> done{false};
        int rc = -1;
        std::thread fetch([&] {
            unsigned char* out = nullptr;
            long len = 0;
            rc = store->GetCertByCN(0, "many", &out, &len);
            done = true;
        });
        const auto start = Clock::now();
        while (!done && ms_since(start) < 8000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const long took = ms_since(start);
        directory.reset();  // ends an answer that nothing else would end
        fetch.join();
        // Below the eight seconds after which the test itself ends the answer.
        EXPECT_LT(took, 6000) << "the drain ends within its bounds (two seconds here)";
        EXPECT_EQ(rc, CRTS_ERR_READ);
    }
}

// A notice of disconnection: an extended response under id 0, sent before a directory
// closes a connection (here "unavailable", 52).
Bytes notice_of_disconnection() {
    return ldap_message(0, ldap_result(0x78, 52, "", "idle connection closed", tlv(0x8A, text("1.3.6.1.4.1.1466.20036"))));
}

// Waits until the client's connection reads as ended or holds something the client has not
// asked for: the directory's close has arrived.
bool ended_by_directory(TLDAPCLIENT& client) {
    pollfd pfd{client.GetSockNumber(), POLLIN | POLLRDHUP, 0};
    return poll(&pfd, 1, 10000) == 1;
}

// A fetch made after the directory ended the connection the earlier fetch left bound (a
// notice of disconnection, or a plain close, as directories do with idle connections) binds
// once more and is served; when the directory is gone for good the fetch answers 2, so the
// node store is asked. Never 5 for a search the directory did not answer. The honest twin
// keeps the connection open and is served on it. A directory that ends every search with a
// notice is bound twice, not more, and answers 2.
TEST_F(StoreResponderTest, AConnectionTheDirectoryEndedIsBoundAgain) {
    const char* const dn = "C=KZ;O=Zelto Test;CN=ravenholm";
    const LdapReply answer = ravenholm_answer();
    const LdapReply answerThenNotice = [answer](const LdapRequest& r) {
        return cat({answer(r), notice_of_disconnection()});
    };
    const LdapReply notice = [](const LdapRequest&) { return notice_of_disconnection(); };
    enum class End { KeptOpen, Notice, Close, Gone, NoticeInEveryAnswer };
    struct Row {
        const char* what;
        End end;
        bool nodeStore;
        int rc;
        int binds;  // the directory counts (from its reset for a new connection)
    } const rows[] = {
        {"the directory keeps the connection open", End::KeptOpen, false, CRTS_OK, 1},
        {"a notice of disconnection on the idle connection", End::Notice, false, CRTS_OK, 1},
        {"the idle connection closed", End::Close, false, CRTS_OK, 1},
        {"the directory gone for good", End::Gone, false, CRTS_ERR_CONNECT, 0},
        {"the directory gone for good, a node store set", End::Gone, true, CRTS_OK, 0},
        {"a notice in place of every answer", End::NoticeInEveryAnswer, false, CRTS_ERR_CONNECT, 2},
    };
    const Bytes sn = cert_serial(cert_);
    const std::string node = std::string("$$Certificate$$") + dn + "$SER$" + ldif_base64(sn);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<LdapReply> script;
        switch (row.end) {
            case End::KeptOpen: script = {reply_bind(0), answer, answer}; break;
            case End::Notice: script = {reply_bind(0), answerThenNotice}; break;
            case End::Close:
            case End::Gone: script = {reply_bind(0), answer}; break;
            case End::NoticeInEveryAnswer: script = {reply_bind(0), notice, reply_bind(0), notice}; break;
        }
        auto directory = std::make_unique<LdapResponder>(script, row.end != End::KeptOpen);
        auto store = client(directory->port());
        zelto::test::MemVNodes nodes;
        ASSERT_EQ(nodes.Connect(const_cast<char*>("mem")), 0);
        nodes.nodes()[node].data = cert_;
        if (row.nodeStore) store->SetSFTP(&nodes);
        Bytes key = sn;
        unsigned char* out = nullptr;
        long len = 0;
        const auto fetch = [&] {
            out = nullptr;
            len = 0;
            return store->GetCertBySerial(0, dn, key.data(), static_cast<long>(key.size()), &out, &len);
        };
        if (row.end != End::NoticeInEveryAnswer) {
            ASSERT_EQ(fetch(), CRTS_OK);
            switch (row.end) {
                case End::Notice:
                case End::Close:
                    // The next connection finds the directory as it was.
                    directory->reset({reply_bind(0), answer});
                    ASSERT_TRUE(ended_by_directory(*store->certClient));
                    break;
                case End::Gone:
                    directory.reset();
                    ASSERT_TRUE(ended_by_directory(*store->certClient));
                    break;
                default:
                    break;
            }
        }
        EXPECT_EQ(fetch(), row.rc);
        if (row.rc == CRTS_OK) {
            EXPECT_EQ(Bytes(out, out + len), cert_);
        } else {
            EXPECT_EQ(store->resultLen, 0);
        }
        if (directory) {
            int binds = 0;
            for (const LdapRequest& r : directory->requests()) binds += r.op == 0x60;
            EXPECT_EQ(binds, row.binds);
        }
    }
}

// The store URL set last names the directory of the next fetch. Directory A serves a fetch and
// keeps its connection open; SetStoreURL(B) ends that connection (unbound), and the next fetch
// is B's (B's certificate): A sees one search. The twins: A ended the connection
// itself before the switch (B's as well), and the same URL set again keeps A's connection
// (one bind, two searches).
TEST_F(StoreResponderTest, ANewStoreUrlEndsTheLiveConnection) {
    enum class Switch { ToB, ToBAfterAEnded, ToASameUrl };
    const struct Row {
        const char* what;
        Switch how;
    } rows[] = {
        {"to B while A's connection is live", Switch::ToB},
        {"to B after A ended the connection", Switch::ToBAfterAEnded},
        {"to A's URL again", Switch::ToASameUrl},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const bool sameUrl = row.how == Switch::ToASameUrl;
        // A answers a second search too, unless it ends the connection after the first.
        const bool aEnds = row.how == Switch::ToBAfterAEnded;
        std::vector<LdapReply> scriptA = {reply_bind(0), ravenholm_answer()};
        if (!aEnds) scriptA.push_back(ravenholm_answer());
        LdapResponder a(scriptA, aEnds);
        LdapResponder b({reply_bind(0), ravenholm_answer(forged_)});
        auto store = client(a.port());
        unsigned char* out = nullptr;
        long len = 0;
        ASSERT_EQ(fetch(*store, &out, &len), CRTS_OK);
        ASSERT_EQ(Bytes(out, out + len), cert_);
        if (aEnds) {
            ASSERT_TRUE(ended_by_directory(*store->certClient));
        }
        std::string next = "ldap://127.0.0.1:" + std::to_string(sameUrl ? a.port() : b.port());
        store->SetStoreURL(&next[0]);
        if (!aEnds) {
            EXPECT_EQ(store->certClient->isConnect(), sameUrl);
            EXPECT_EQ(store->bound, sameUrl);
        }
        ASSERT_EQ(fetch(*store, &out, &len), CRTS_OK);
        EXPECT_EQ(Bytes(out, out + len), sameUrl ? cert_ : forged_);

        const auto count = [](const LdapResponder& d, uint8_t op) {
            int n = 0;
            for (const LdapRequest& r : d.requests()) n += r.op == op;
            return n;
        };
        EXPECT_EQ(count(a, 0x60), 1);  // binds
        EXPECT_EQ(count(a, 0x63), sameUrl ? 2 : 1);  // searches
        EXPECT_EQ(count(b, 0x63), sameUrl ? 0 : 1);
    }
}

// The store client's connection protected by SetSSL (StartTLS on the live connection after a
// fetch) or by ldaps; the directory then ends a search unanswered. The search is sent again
// on a fresh connection protected as the one it replaces: TLS with the same checks before any
// bind (StartTLS first on an ldap URL). A fresh connection whose certificate fails those
// checks is sent no bind, and the fetch answers 2. The ldaps rows are the twins: they resend
// as before.
TEST_F(StoreResponderTest, AResentSearchKeepsTheProtectionOfTheConnectionItReplaces) {
    const LdapReply answer = ravenholm_answer();
    const LdapReply endUnanswered = reply_bytes({});
    struct Row {
        const char* what;
        LdapTls tls;
        const char* freshCert;  // the certificate the fresh connection meets
        int rc;
    } const rows[] = {
        {"StartTLS after a fetch", LdapTls::StartTls, "server", CRTS_OK},
        {"StartTLS after a fetch, the fresh connection's certificate fails", LdapTls::StartTls, "nosan",
         CRTS_ERR_CONNECT},
        {"ldaps", LdapTls::Ldaps, "server", CRTS_OK},
        {"ldaps, the fresh connection's certificate fails", LdapTls::Ldaps, "nosan", CRTS_ERR_CONNECT},
    };
    const char* const dn = "C=KZ;O=Zelto Test;CN=ravenholm";
    Bytes sn = cert_serial(cert_);
    std::string ca = tls_pki("ca.pem");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const bool ldaps = row.tls == LdapTls::Ldaps;
        LdapResponder directory({reply_bind(0), answer, endUnanswered, reply_bind(0), answer});
        if (ldaps) directory.tls(LdapTls::Ldaps, tls_ldap_accept("server"));
        TCRTSIMPLE store;
        std::string url = std::string(ldaps ? "ldaps" : "ldap") + "://127.0.0.1:" + std::to_string(directory.port());
        store.SetStoreURL(&url[0]);
        store.SetTimeOut(2);
        unsigned char* out = nullptr;
        long len = 0;
        const auto fetch = [&] {
            return store.GetCertBySerial(0, dn, sn.data(), static_cast<long>(sn.size()), &out, &len);
        };
        if (ldaps) {
            ASSERT_EQ(store.SetSSL(nullptr, nullptr, &ca[0], nullptr, 1, 5), 0);
        }
        ASSERT_EQ(fetch(), CRTS_OK);
        if (!ldaps) {
            directory.tls(LdapTls::StartTls, tls_ldap_accept("server"));
            ASSERT_EQ(store.SetSSL(nullptr, nullptr, &ca[0], nullptr, 1, 5), 0);
            ASSERT_EQ(store.certClient->tlsState, 2);
        }
        directory.tls(row.tls, tls_ldap_accept(row.freshCert));
        EXPECT_EQ(fetch(), row.rc);
        if (row.rc == CRTS_OK) {
            EXPECT_EQ(Bytes(out, out + len), cert_);
        }
        // What the fresh connection carried: a bind and the search again, both over TLS, or
        // nothing at all.
        int binds = 0, searches = 0;
        for (const LdapRequest& r : directory.requests()) {
            if (r.connection < 2) continue;
            binds += r.op == 0x60;
            searches += r.op == 0x63;
            EXPECT_TRUE(r.tls || r.op == 0x77) << "request " << int(r.op) << " sent in clear";
        }
        EXPECT_EQ(binds, row.rc == CRTS_OK ? 1 : 0);
        EXPECT_EQ(searches, row.rc == CRTS_OK ? 1 : 0);
    }
}

// What a store client sent from the index first on, checked against the protection the
// caller asked for: no bind and no search without TLS, and the password nowhere in clear.
// The binds made over TLS.
int tls_binds_since(const LdapResponder& directory, size_t first, const std::string& password) {
    int binds = 0;
    const std::vector<LdapRequest> sent = directory.requests();
    for (size_t i = first; i < sent.size(); ++i) {
        const LdapRequest& r = sent[i];
        const bool secret = std::search(r.der.begin(), r.der.end(), password.begin(), password.end()) != r.der.end();
        if (r.tls) {
            binds += r.op == 0x60;
            continue;
        }
        EXPECT_NE(r.op, 0x60) << "a bind in clear on connection " << r.connection;
        EXPECT_NE(r.op, 0x63) << "a search in clear on connection " << r.connection;
        EXPECT_FALSE(secret) << "the password in clear on connection " << r.connection;
    }
    return binds;
}

// A reply held back until released: a directory that stalls its answer. Released at the
// latest when it goes, so that the directory's thread can end.
class Stall {
public:
    Stall() : released_(release_.get_future().share()) {}
    ~Stall() { release(); }
    Stall(const Stall&) = delete;
    Stall& operator=(const Stall&) = delete;
    LdapReply reply() const {
        std::shared_future<void> f = released_;
        return [f](const LdapRequest&) {
            f.wait();
            return Bytes{};  // then the connection is closed
        };
    }
    void release() {
        if (!done_) release_.set_value();
        done_ = true;
    }

private:
    std::promise<void> release_;
    std::shared_future<void> released_;
    bool done_ = false;
};

// A StartTLS request refused, as a directory without TLS refuses it.
Bytes refuse_start_tls(const LdapRequest& r) { return ldap_message(r.msgId, ldap_result(0x78, 2, "", "no TLS here")); }

// The caller asked for TLS with SetSSL after a fetch (StartTLS on the live connection, the
// CA given, verification on); the connection then ends in each of the ways a store client's
// connection ends, and one more fetch follows. Every later connection has TLS with the same
// context and checks before any bind, simple or SASL PLAIN, or binds nothing and the fetch
// answers 2: after SetSSL nothing is bound or searched in clear and the password never goes
// out in clear. The twin: a connection that stays up serves the fetch over TLS.
TEST_F(StoreResponderTest, TlsOnceAskedCoversEveryLaterConnection) {
    SaslLibDir lib;
    ASSERT_TRUE(lib.ok());
    const LdapReply found = ravenholm_answer();
    const LdapReply done = [](const LdapRequest& r) { return ldap_message(r.msgId, ldap_result(0x65, 0)); };
    enum class End { KeptUp, EqualitySearch, TimeOut, ElevenEntries, ResendRefused, ResendSelfSigned };
    struct Row {
        const char* what;
        End end;
        bool sasl;
        bool finalRefuses;  // the directory of the last fetch refuses StartTLS
        int endRc;          // the answer of the call that ended the connection
        int rc;             // the last fetch's
        int tlsBinds;       // binds after SetSSL, all over TLS
    } const rows[] = {
        {"the connection stays up", End::KeptUp, false, false, 0, CRTS_OK, 0},
        {"ended by the equality search", End::EqualitySearch, false, false, 0, CRTS_OK, 1},
        {"ended by a fetch that timed out", End::TimeOut, false, false, CRTS_ERR_NOT_FOUND, CRTS_OK, 1},
        {"ended by an abandoned search", End::ElevenEntries, false, false, CRTS_ERR_READ, CRTS_OK, 1},
        {"ended by a resend that met a refused StartTLS", End::ResendRefused, false, false, CRTS_ERR_CONNECT,
         CRTS_OK, 1},
        {"ended by a resend that met a self-signed certificate", End::ResendSelfSigned, false, false,
         CRTS_ERR_CONNECT, CRTS_OK, 1},
        {"SASL PLAIN, ended by a fetch that timed out", End::TimeOut, true, false, CRTS_ERR_NOT_FOUND, CRTS_OK, 1},
        {"SASL PLAIN, ended by a resend that met a refused StartTLS", End::ResendRefused, true, false,
         CRTS_ERR_CONNECT, CRTS_OK, 1},
        {"ended by the equality search, then StartTLS refused", End::EqualitySearch, false, true, 0,
         CRTS_ERR_CONNECT, 0},
        {"SASL PLAIN, ended by a fetch that timed out, then StartTLS refused", End::TimeOut, true, true,
         CRTS_ERR_NOT_FOUND, CRTS_ERR_CONNECT, 0},
    };
    std::string ca = tls_pki("ca.pem");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LdapResponder directory({reply_bind(0), found});
        Stall stall;  // released before the directory goes
        auto client_of = client(directory.port(), row.sasl ? "store:s3cret:PLAIN@" : "store:s3cret@");
        TCRTSIMPLE& store = *client_of;
        store.SetLibSASL(lib.c_path());
        unsigned char* out = nullptr;
        long len = 0;
        const auto fetch = [&] { return StoreResponderTest::fetch(store, &out, &len); };
        ASSERT_EQ(fetch(), CRTS_OK);
        directory.tls(LdapTls::StartTls, tls_ldap_accept("server"));
        const size_t first = directory.requests().size();
        ASSERT_EQ(store.SetSSL(nullptr, nullptr, &ca[0], nullptr, 1, 5), 0);
        ASSERT_EQ(store.certClient->tlsState, 2);

        switch (row.end) {
            case End::KeptUp:
                break;
            case End::EqualitySearch: {
                directory.add(done);
                int count = 0;
                EXPECT_EQ(store.getDataFromLdap("cn", "cn", "ravenholm", nullptr, &count), row.endRc);
                break;
            }
            case End::TimeOut:
                directory.add(stall.reply());
                EXPECT_EQ(fetch(), row.endRc);
                stall.release();
                break;
            case End::ElevenEntries:
                directory.add(many_entries(15));
                EXPECT_EQ(store.GetCertByCN(0, "many", &out, &len), row.endRc);
                break;
            case End::ResendRefused:
                directory.add(reply_bytes({}));
                directory.add(refuse_start_tls);
                directory.tls(LdapTls::Ldaps, nullptr);  // StartTLS goes to the script
                EXPECT_EQ(fetch(), row.endRc);
                break;
            case End::ResendSelfSigned:
                directory.add(reply_bytes({}));
                directory.tls(LdapTls::StartTls, tls_ldap_accept("other"));
                EXPECT_EQ(fetch(), row.endRc);
                break;
        }

        if (row.finalRefuses) {
            directory.tls(LdapTls::Ldaps, nullptr);
            directory.add(refuse_start_tls);
        } else {
            directory.tls(LdapTls::StartTls, tls_ldap_accept("server"));
            if (row.end != End::KeptUp) directory.add(reply_bind(0));
            directory.add(found);
        }
        EXPECT_EQ(fetch(), row.rc);
        if (row.rc == CRTS_OK) {
            EXPECT_EQ(Bytes(out, out + len), cert_);
        }
        EXPECT_EQ(tls_binds_since(directory, first, "s3cret"), row.tlsBinds);
    }
}

// The CRL client is the certificate client's sibling: once the store was asked for TLS,
// GetCRL binds only after StartTLS with the same checks. A SetSSL whose handshake failed (the
// directory's certificate is self-signed: 297) still asks for TLS: neither client binds while
// the directory fails the checks, and once it passes them both bind, over TLS.
TEST_F(StoreResponderTest, TheCrlClientAndAFailedSetSslBindOnlyOverTls) {
    const Bytes crl(300, 'c');
    const LdapReply found = ravenholm_answer();
    std::string ca = tls_pki("ca.pem");
    for (bool handshakeFails : {false, true}) {
        SCOPED_TRACE(handshakeFails ? "SetSSL's handshake failed" : "SetSSL upgraded the connection");
        LdapResponder directory({reply_bind(0), found});
        auto client_of = client(directory.port(), "store:s3cret@");
        TCRTSIMPLE& store = *client_of;
        std::string crlUrl = "ldap://store:s3cret@127.0.0.1:" + std::to_string(directory.port()) + "/cn=crl,o=Zelto,c=KZ";
        unsigned char* out = nullptr;
        long len = 0;
        const auto fetch = [&] { return StoreResponderTest::fetch(store, &out, &len); };
        ASSERT_EQ(fetch(), CRTS_OK);
        directory.tls(LdapTls::StartTls, tls_ldap_accept(handshakeFails ? "other" : "server"));
        const size_t first = directory.requests().size();
        EXPECT_EQ(store.SetSSL(nullptr, nullptr, &ca[0], nullptr, 1, 5), handshakeFails ? 297 : 0);
        if (handshakeFails) {
            EXPECT_EQ(fetch(), CRTS_ERR_CONNECT);
            EXPECT_EQ(store.GetCRL(&crlUrl[0], &out, &len), CRTS_ERR_CONNECT);
            directory.tls(LdapTls::StartTls, tls_ldap_accept("server"));
            directory.add(reply_bind(0));
        }
        directory.add(found);
        EXPECT_EQ(fetch(), CRTS_OK);
        store.certClient->UnBind();  // the directory serves one connection at a time
        directory.add(reply_bind(0));
        directory.add(crl_answer(crl));
        ASSERT_EQ(store.GetCRL(&crlUrl[0], &out, &len), CRTS_OK);
        EXPECT_EQ(Bytes(out, out + len), crl);
        EXPECT_EQ(tls_binds_since(directory, first, "s3cret"), handshakeFails ? 2 : 1);
    }
}

// A SetSSL on the live connection whose context cannot be made (an unusable CA file: 293)
// asks for TLS all the same, and leaves neither client a context made earlier with weaker
// checks (here none): the CRL client binds nothing over a TLS the caller's last checks would
// refuse, and neither binds until a SetSSL succeeds; then both bind over TLS.
TEST_F(StoreResponderTest, AFailedSetSslLeavesNeitherClientAnOlderContext) {
    const Bytes crl(300, 'c');
    LdapResponder directory({reply_bind(0), ravenholm_answer()});
    auto client_of = client(directory.port(), "store:s3cret@");
    TCRTSIMPLE& store = *client_of;
    std::string crlUrl = "ldap://store:s3cret@127.0.0.1:" + std::to_string(directory.port()) + "/cn=crl,o=Zelto,c=KZ";
    std::string unusable = tls_pki("ext.cnf"), ca = tls_pki("ca.pem");
    unsigned char* out = nullptr;
    long len = 0;
    ASSERT_EQ(store.SetSSL(nullptr, nullptr, nullptr, nullptr, 0, 0), 0);  // no checks, no connection yet
    ASSERT_EQ(fetch(store, &out, &len), CRTS_OK);
    const size_t first = directory.requests().size();
    EXPECT_EQ(store.SetSSL(nullptr, nullptr, &unusable[0], nullptr, 1, 5), 293);
    directory.tls(LdapTls::StartTls, tls_ldap_accept("other"));  // self-signed
    EXPECT_EQ(store.GetCRL(&crlUrl[0], &out, &len), CRTS_ERR_CONNECT);
    EXPECT_EQ(fetch(store, &out, &len), CRTS_ERR_CONNECT);
    EXPECT_EQ(tls_binds_since(directory, first, "s3cret"), 0);

    ASSERT_EQ(store.SetSSL(nullptr, nullptr, &ca[0], nullptr, 1, 5), 0);
    directory.tls(LdapTls::StartTls, tls_ldap_accept("server"));
    directory.add(reply_bind(0));
    directory.add(crl_answer(crl));
    ASSERT_EQ(store.GetCRL(&crlUrl[0], &out, &len), CRTS_OK);
    EXPECT_EQ(Bytes(out, out + len), crl);
    directory.add(reply_bind(0));
    directory.add(ravenholm_answer());
    EXPECT_EQ(fetch(store, &out, &len), CRTS_OK);
    EXPECT_EQ(tls_binds_since(directory, first, "s3cret"), 2);
}

// TLS is asked by SetSSL on a store that has been connected, live or ended since (the
// store ends connections by itself). SetSSL on a store never connected only makes the
// context: an ldap URL then binds as it always did. A store whose StartTLS failed binds
// nothing until the caller names another directory, which it binds as its URL says.
TEST_F(StoreResponderTest, SetSslAsksForTlsOnceTheStoreWasConnectedAndUntilAnotherUrl) {
    std::string ca = tls_pki("ca.pem");
    unsigned char* out = nullptr;
    long len = 0;
    {
        SCOPED_TRACE("SetSSL before any connection");
        LdapResponder directory({reply_bind(0), ravenholm_answer()});
        auto store = client(directory.port(), "store:s3cret@");
        ASSERT_EQ(store->SetSSL(nullptr, nullptr, &ca[0], nullptr, 1, 5), 0);
        EXPECT_EQ(fetch(*store, &out, &len), CRTS_OK);
        EXPECT_EQ(store->certClient->tlsState, 0);
    }
    {
        SCOPED_TRACE("SetSSL after the store ended its connection");
        LdapResponder directory({reply_bind(0), ravenholm_answer(), [](const LdapRequest& r) {
                                     return ldap_message(r.msgId, ldap_result(0x65, 0));
                                 }});
        auto store = client(directory.port(), "store:s3cret@");
        ASSERT_EQ(fetch(*store, &out, &len), CRTS_OK);
        int count = 0;
        EXPECT_EQ(store->getDataFromLdap("cn", "cn", "ravenholm", nullptr, &count), 0);  // ends the connection
        ASSERT_FALSE(store->certClient->isConnect());
        const size_t first = directory.requests().size();
        ASSERT_EQ(store->SetSSL(nullptr, nullptr, &ca[0], nullptr, 1, 5), 0);
        directory.tls(LdapTls::StartTls, tls_ldap_accept("server"));
        directory.add(reply_bind(0));
        directory.add(ravenholm_answer());
        EXPECT_EQ(fetch(*store, &out, &len), CRTS_OK);
        EXPECT_EQ(tls_binds_since(directory, first, "s3cret"), 1);
    }
    {
        SCOPED_TRACE("another URL after a failed StartTLS");
        LdapResponder directory({reply_bind(0), ravenholm_answer()});
        LdapResponder other({reply_bind(0), ravenholm_answer()});
        auto store = client(directory.port(), "store:s3cret@");
        ASSERT_EQ(fetch(*store, &out, &len), CRTS_OK);
        directory.tls(LdapTls::StartTls, tls_ldap_accept("other"));
        const size_t first = directory.requests().size();
        EXPECT_EQ(store->SetSSL(nullptr, nullptr, &ca[0], nullptr, 1, 5), 297);
        EXPECT_EQ(fetch(*store, &out, &len), CRTS_ERR_CONNECT);
        EXPECT_EQ(tls_binds_since(directory, first, "s3cret"), 0);
        std::string url = "ldap://store:s3cret@127.0.0.1:" + std::to_string(other.port());
        store->SetStoreURL(&url[0]);
        EXPECT_EQ(fetch(*store, &out, &len), CRTS_OK);
        EXPECT_EQ(Bytes(out, out + len), cert_);
    }
}

// The twin of the rows above with an ldaps URL: every reconnect of either client is TLS with
// the caller's checks. A directory whose certificate is self-signed gets no bind (2); once it
// passes the checks again, the fetch and the CRL are served.
TEST_F(StoreResponderTest, LdapsReconnectsKeepTheCallersChecks) {
    LdapResponder directory({reply_bind(0), ravenholm_answer(), [](const LdapRequest& r) {
                                 return ldap_message(r.msgId, ldap_result(0x65, 0));
                             }});
    directory.tls(LdapTls::Ldaps, tls_ldap_accept("server"));
    TCRTSIMPLE store;
    const std::string base = "ldaps://store:s3cret@127.0.0.1:" + std::to_string(directory.port());
    std::string url = base, crlUrl = base + "/cn=crl,o=Zelto,c=KZ", ca = tls_pki("ca.pem");
    store.SetStoreURL(&url[0]);
    store.SetTimeOut(2);
    ASSERT_EQ(store.SetSSL(nullptr, nullptr, &ca[0], nullptr, 1, 5), 0);
    unsigned char* out = nullptr;
    long len = 0;
    ASSERT_EQ(fetch(store, &out, &len), CRTS_OK);
    int count = 0;
    EXPECT_EQ(store.getDataFromLdap("cn", "cn", "ravenholm", nullptr, &count), 0);  // ends the connection
    directory.tls(LdapTls::Ldaps, tls_ldap_accept("other"));
    EXPECT_EQ(fetch(store, &out, &len), CRTS_ERR_CONNECT);
    EXPECT_EQ(store.GetCRL(&crlUrl[0], &out, &len), CRTS_ERR_CONNECT);
    EXPECT_EQ(tls_binds_since(directory, 0, "s3cret"), 1);  // the first connection's

    const Bytes crl(300, 'c');
    directory.tls(LdapTls::Ldaps, tls_ldap_accept("server"));
    directory.add(reply_bind(0));
    directory.add(ravenholm_answer());
    EXPECT_EQ(fetch(store, &out, &len), CRTS_OK);
    store.certClient->UnBind();  // the directory serves one connection at a time
    directory.add(reply_bind(0));
    directory.add(crl_answer(crl));
    ASSERT_EQ(store.GetCRL(&crlUrl[0], &out, &len), CRTS_OK);
    EXPECT_EQ(Bytes(out, out + len), crl);
    EXPECT_EQ(tls_binds_since(directory, 0, "s3cret"), 3);
}

// The answer that ends a search without entries.
Bytes search_done(const LdapRequest& r) { return ldap_message(r.msgId, ldap_result(0x65, 0)); }

// Bytes in clear behind the StartTLS success, in the same write (a box on the path answering
// in the directory's place: a forged search answer under the next id on the live connection,
// a forged bind answer and search answer on a new one), break the protocol: no handshake is
// made on that connection and nothing is bound, SetSSL fails as a failed StartTLS does, and the
// fetch never hands out the forged certificate (2: the store asked for TLS and gets none). The
// twins without those bytes serve the directory's certificate over TLS.
TEST_F(StoreResponderTest, BytesInClearBehindTheStartTlsSuccessFailTheConnection) {
    struct Row {
        const char* what;
        bool live;    // StartTLS on the connection a fetch left bound, else on a new one
        bool forged;  // forged answers behind the success
    } const rows[] = {
        {"StartTLS on the live connection", true, false},
        {"StartTLS on the live connection, a forged search answer behind its success", true, true},
        {"StartTLS on a new connection", false, false},
        {"StartTLS on a new connection, forged bind and search answers behind its success", false, true},
    };
    std::string ca = tls_pki("ca.pem");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LdapResponder directory({reply_bind(0), ravenholm_answer()});
        auto store = client(directory.port(), "store:s3cret@");
        unsigned char* out = nullptr;
        long len = 0;
        ASSERT_EQ(fetch(*store, &out, &len), CRTS_OK);
        if (!row.live) {
            directory.add(search_done);
            int count = 0;
            ASSERT_EQ(store->getDataFromLdap("cn", "cn", "ravenholm", nullptr, &count), 0);  // ends the connection
        }
        directory.tls(LdapTls::StartTls, tls_ldap_accept("server"));
        if (row.forged) {
            const bool live = row.live;
            directory.behind_start_tls([live](const LdapRequest& r) {
                return live ? forged_answer(r.msgId + 1)
                            : cat({ldap_message(r.msgId + 1, ldap_result(0x61, 0)), forged_answer(r.msgId + 2)});
            });
        } else {
            if (!row.live) directory.add(reply_bind(0));
            directory.add(ravenholm_answer());
        }
        const size_t first = directory.requests().size();
        EXPECT_EQ(store->SetSSL(nullptr, nullptr, &ca[0], nullptr, 1, 5), row.live && row.forged ? 297 : 0);
        const int rc = fetch(*store, &out, &len);
        EXPECT_EQ(rc, row.forged ? CRTS_ERR_CONNECT : CRTS_OK);
        const Bytes got(out, out + len);
        EXPECT_FALSE(got == forged_) << "the forged certificate handed out";
        if (rc == CRTS_OK) {
            EXPECT_TRUE(got == cert_);
        }
        EXPECT_EQ(tls_binds_since(directory, first, "s3cret"), !row.forged && !row.live ? 1 : 0);
    }
}

// An ldaps directory reached through a proxy whose success reply is followed, in clear, by a
// forged bind answer and search answer (the client's first ids): the handshake is refused and
// the fetch answers 2, nothing bound. The twins without those bytes serve the directory's
// certificate through the proxy.
TEST_F(StoreResponderTest, BytesInClearBehindAProxysReplyFailTheLdapsConnection) {
    const Bytes forged = cat({ldap_message(1, ldap_result(0x61, 0)), forged_answer(2)});
    struct Row {
        const char* what;
        TunnelDialect dialect;
        bool forged;
    } const rows[] = {
        {"HTTP", TunnelDialect::Http, false},   {"HTTP, forged answers behind the 200", TunnelDialect::Http, true},
        {"SOCKS4", TunnelDialect::Socks4, false}, {"SOCKS4, forged answers behind its reply", TunnelDialect::Socks4, true},
        {"SOCKS5", TunnelDialect::Socks5, false}, {"SOCKS5, forged answers behind its reply", TunnelDialect::Socks5, true},
    };
    std::string ca = tls_pki("ca.pem"), proxyHost = "127.0.0.1", none;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LdapResponder directory({reply_bind(0), ravenholm_answer()});
        directory.tls(LdapTls::Ldaps, tls_ldap_accept("server"));
        TunnelProxy proxy(row.dialect, row.forged ? std::string(forged.begin(), forged.end()) : "");
        TCRTSIMPLE store;
        std::string url = "ldaps://store:s3cret@127.0.0.1:" + std::to_string(directory.port());
        store.SetStoreURL(&url[0]);
        store.SetTimeOut(2);
        // loop 1: the loopback directory is reached through the proxy too.
        store.SetProxy(proxy.type(), &proxyHost[0], proxy.port(), &none[0], &none[0], &none[0], 0, 1, &none[0]);
        ASSERT_EQ(store.SetSSL(nullptr, nullptr, &ca[0], nullptr, 1, 5), 0);
        unsigned char* out = nullptr;
        long len = 0;
        const int rc = fetch(store, &out, &len);
        EXPECT_EQ(rc, row.forged ? CRTS_ERR_CONNECT : CRTS_OK);
        const Bytes got(out, out + len);
        EXPECT_FALSE(got == forged_) << "the forged certificate handed out";
        if (rc == CRTS_OK) {
            EXPECT_TRUE(got == cert_);
        }
        EXPECT_EQ(proxy.tunnels(), 1);
        EXPECT_EQ(tls_binds_since(directory, 0, "s3cret"), row.forged ? 0 : 1);
    }
}

// A proxy set on a bound store ends the live connection, made without it: the next fetch
// goes through the proxy. A proxy the store cannot apply (a scheme it does not know) is
// refused (ProxyError 205) and the store then makes no connection at all (2), until a proxy
// it applies is set (loop=1: the loopback directory is reached through it too).
TEST_F(StoreResponderTest, TheProxySetLastCarriesEveryLaterConnectionOrNoneIsMade) {
    LdapResponder directory({reply_bind(0), ravenholm_answer(), reply_bind(0), ravenholm_answer()});
    TunnelProxy proxy(TunnelDialect::Http);
    auto store = client(directory.port());
    unsigned char* out = nullptr;
    long len = 0;
    ASSERT_EQ(fetch(*store, &out, &len), CRTS_OK);
    const std::string where = "://127.0.0.1:" + std::to_string(proxy.port()) + "/?loop=1";

    std::string refused = "socks" + where;
    store->SetProxy(&refused[0]);
    EXPECT_EQ(store->ProxyError(), LDAPC_ERR_URL);
    EXPECT_EQ(fetch(*store, &out, &len), CRTS_ERR_CONNECT);
    EXPECT_EQ(store->GetCRL(const_cast<char*>(("ldap://127.0.0.1:" + std::to_string(directory.port()) +
                                               "/cn=crl,o=Zelto,c=KZ").c_str()),
                            &out, &len),
              CRTS_ERR_CONNECT);
    EXPECT_EQ(proxy.tunnels(), 0);
    EXPECT_EQ(directory.requests().size(), 3u) << "the first bind, search and unbind only";

    std::string applied = "http" + where;
    store->SetProxy(&applied[0]);
    EXPECT_EQ(store->ProxyError(), 0);
    ASSERT_EQ(fetch(*store, &out, &len), CRTS_OK);
    EXPECT_EQ(Bytes(out, out + len), cert_);
    EXPECT_EQ(proxy.tunnels(), 1);
    const auto requests = directory.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().connection, 2);
}

// The abort a test makes at one step of a connection of one client: from a second thread,
// joined before the client goes on, once.
std::atomic<TLDAPCLIENT*> g_abortClient{nullptr};
std::atomic<int> g_abortStep{-1};

void abort_at_step(TLDAPCLIENT& client, zelto::ldap::LdapStep step) {
    int at = static_cast<int>(step);
    if (&client != g_abortClient.load() || !g_abortStep.compare_exchange_strong(at, -1)) return;
    std::thread([&client] { client.SetSockStatus(); }).join();
}

class StepHook {
public:
    StepHook() { zelto::ldap::set_step_hook(abort_at_step); }
    ~StepHook() {
        zelto::ldap::set_step_hook(nullptr);
        g_abortClient = nullptr;
        g_abortStep = -1;
    }
    StepHook(const StepHook&) = delete;
    StepHook& operator=(const StepHook&) = delete;
};

// A store with a password in its URL; the caller's abort (SetSockStatus from another thread)
// lands while a fetch makes its connection. It ends that fetch (2) with nothing bound: with
// TLS asked, neither after the StartTLS handshake (the protected connection is not replaced
// by a plain one), simple or SASL, nor before StartTLS, and the password never goes out in
// clear; without TLS as before. The abort ends only that call: the next fetch binds (over TLS when asked) and is
// served.
TEST_F(StoreResponderTest, AnAbortEndsTheCallAndNeverTurnsTlsIntoPlain) {
    using zelto::ldap::LdapStep;
    struct Row {
        const char* what;
        bool tls;
        bool sasl;
        LdapStep at;
    } const rows[] = {
        {"TLS asked, the abort after the StartTLS handshake", true, false, LdapStep::TlsStarted},
        {"TLS asked, SASL PLAIN, the abort after the StartTLS handshake", true, true, LdapStep::TlsStarted},
        {"TLS asked, the abort before StartTLS", true, false, LdapStep::Connected},
        {"no TLS asked, the abort before the bind", false, false, LdapStep::Connected},
    };
    SaslLibDir lib;
    ASSERT_TRUE(lib.ok());
    std::string ca = tls_pki("ca.pem");
    const StepHook hook;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LdapResponder directory({reply_bind(0), ravenholm_answer(), search_done});
        auto store = client(directory.port(), row.sasl ? "store:s3cret:PLAIN@" : "store:s3cret@");
        store->SetLibSASL(lib.c_path());
        unsigned char* out = nullptr;
        long len = 0;
        ASSERT_EQ(fetch(*store, &out, &len), CRTS_OK);
        int count = 0;
        ASSERT_EQ(store->getDataFromLdap("cn", "cn", "ravenholm", nullptr, &count), 0);  // ends the connection
        if (row.tls) {
            directory.tls(LdapTls::StartTls, tls_ldap_accept("server"));
            ASSERT_EQ(store->SetSSL(nullptr, nullptr, &ca[0], nullptr, 1, 5), 0);  // asks for TLS
        }
        directory.add(reply_bind(0));
        directory.add(ravenholm_answer());
        const size_t first = directory.requests().size();
        g_abortClient = store->certClient;
        g_abortStep = static_cast<int>(row.at);
        EXPECT_EQ(fetch(*store, &out, &len), CRTS_ERR_CONNECT);
        EXPECT_EQ(g_abortStep.load(), -1) << "the abort was made";
        EXPECT_EQ(tls_binds_since(directory, first, "s3cret"), 0);
        if (!row.tls) {
            EXPECT_EQ(directory.requests().size(), first) << "nothing sent after the abort";
        }

        EXPECT_EQ(fetch(*store, &out, &len), CRTS_OK);
        EXPECT_TRUE(Bytes(out, out + len) == cert_);
        if (row.tls) {
            EXPECT_EQ(tls_binds_since(directory, first, "s3cret"), 1);
        }
    }
}

// An abort while no call runs ends the idle TLS connection only: the next fetch binds again
// over TLS and is served, as a plain store's is.
TEST_F(StoreResponderTest, AnAbortWhileIdleEndsOnlyTheTlsConnection) {
    LdapResponder directory({reply_bind(0), ravenholm_answer()});
    auto store = client(directory.port(), "store:s3cret@");
    std::string ca = tls_pki("ca.pem");
    unsigned char* out = nullptr;
    long len = 0;
    ASSERT_EQ(fetch(*store, &out, &len), CRTS_OK);
    directory.tls(LdapTls::StartTls, tls_ldap_accept("server"));
    ASSERT_EQ(store->SetSSL(nullptr, nullptr, &ca[0], nullptr, 1, 5), 0);
    const size_t first = directory.requests().size();
    std::thread([&store] { store->certClient->SetSockStatus(); }).join();
    directory.add(reply_bind(0));
    directory.add(ravenholm_answer());
    EXPECT_EQ(fetch(*store, &out, &len), CRTS_OK);
    EXPECT_TRUE(Bytes(out, out + len) == cert_);
    EXPECT_EQ(tls_binds_since(directory, first, "s3cret"), 1);
}

// SetSSL on a live TLS connection answers 314 (the session goes on as it started), yet its
// context is the one every later connection of both clients uses. After a SetSSL without
// checks upgraded the connection, a SetSSL with the CA and checks on, and the directory's end
// of the idle connection, a directory whose certificate fails those checks gets no bind from
// either client (2); the twin whose certificate passes serves both over TLS.
TEST_F(StoreResponderTest, TheContextSetLastGovernsEveryLaterConnection) {
    const Bytes crl(300, 'c');
    std::string ca = tls_pki("ca.pem");
    for (bool passes : {true, false}) {
        SCOPED_TRACE(passes ? "the new connection's certificate passes" : "the new connection's certificate fails");
        LdapResponder directory({reply_bind(0), ravenholm_answer()});
        auto store = client(directory.port(), "store:s3cret@");
        std::string crlUrl = "ldap://store:s3cret@127.0.0.1:" + std::to_string(directory.port()) + "/cn=crl,o=Zelto,c=KZ";
        unsigned char* out = nullptr;
        long len = 0;
        ASSERT_EQ(fetch(*store, &out, &len), CRTS_OK);
        directory.tls(LdapTls::StartTls, tls_ldap_accept("other"));  // self-signed: good enough without checks
        ASSERT_EQ(store->SetSSL(nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
        ASSERT_EQ(store->certClient->tlsState, 2);
        EXPECT_EQ(store->SetSSL(nullptr, nullptr, &ca[0], nullptr, 1, 5), LDAPC_ERR_SSL_ACTIVE);
        const size_t first = directory.requests().size();
        directory.drop();
        ASSERT_TRUE(ended_by_directory(*store->certClient));
        directory.tls(LdapTls::StartTls, tls_ldap_accept(passes ? "server" : "other"));
        // A directory that answers whoever binds.
        directory.add(reply_bind(0));
        directory.add(ravenholm_answer());
        directory.add(reply_bind(0));
        directory.add(crl_answer(crl));
        EXPECT_EQ(fetch(*store, &out, &len), passes ? CRTS_OK : CRTS_ERR_CONNECT);
        store->certClient->UnBind();  // the directory serves one connection at a time
        EXPECT_EQ(store->GetCRL(&crlUrl[0], &out, &len), passes ? CRTS_OK : CRTS_ERR_CONNECT);
        EXPECT_EQ(tls_binds_since(directory, first, "s3cret"), passes ? 2 : 0);
    }
}

}  // namespace
