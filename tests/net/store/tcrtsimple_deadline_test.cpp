// The store client and its LDAP client against a directory that stalls, drips or answers
// slowly: the time-out is the longest wait for the next bytes, so a directory that stalls or
// drips ends the call with the time-out's code within about one time-out (and is not bound
// again), while a large answer on a slow link and the store client's own pauses do not.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "net/ldap/ldap_call.h"
#include "support/env/scratch_dir.h"
#include "support/peers/ldap_responder.h"
#include "support/peers/loopback.h"
#include "support/peers/paced_relay.h"
#include "support/peers/slapd_peer.h"
#include "support/peers/tls_fixture.h"
#include "support/pki/cert_store_ldif.h"
#include "tcrtsimple.h"
#include "testpki/testpki.h"
#include "tldapclient.h"

namespace {

using namespace zelto::test;
using Clock = std::chrono::steady_clock;

constexpr int kTimeOut = 2;
constexpr auto kMargin = std::chrono::milliseconds(1500);

int binds(const LdapResponder& dir) {
    int n = 0;
    for (const LdapRequest& r : dir.requests()) n += r.op == 0x60;
    return n;
}

TEST(StoreClientDeadline, AStalledDirectoryCostsOneTimeOutAndIsNotBoundAgain) {
    const LdapReply stalled = [](const LdapRequest& r) { return ldap_message(r.msgId, ldap_result(0x65, 0)); };
    struct Case {
        const char* what;
        bool crl;           // GetCRL, else GetCA
        bool answersBinds;  // the directory binds and stalls on the read, else it never answers
        int want;
    } const cases[] = {
        {"CRL, a directory that never answers the bind", true, false, CRTS_ERR_CONNECT},
        {"CRL, a directory that binds and stalls on the read", true, true, CRTS_ERR_READ},
        {"CA, a directory that binds and stalls on the read", false, true, CRTS_ERR_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int port = 0;
        const int silent = listen_loopback(&port);  // accepts in the kernel, answers nothing
        ASSERT_GE(silent, 0);
        // Binds are answered at once, reads with one byte and then nothing; a second bind
        // would be answered too.
        LdapResponder dir({reply_bind(0), stalled, reply_bind(0), stalled});
        dir.drip(60000, 1);
        if (c.answersBinds) port = dir.port();
        std::string url = "ldap://127.0.0.1:" + std::to_string(port) + "/cn=crl,o=Zelto,c=KZ";

        TCRTSIMPLE s;
        s.SetTimeOut(kTimeOut);
        unsigned char* out = nullptr;
        long len = 0;
        const auto start = Clock::now();
        const int rc = c.crl ? s.GetCRL(&url[0], &out, &len) : s.GetCA(&url[0], &out, &len);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(kTimeOut) + kMargin);
        EXPECT_EQ(rc, c.want);
        EXPECT_EQ(s.result, nullptr);
        if (c.answersBinds) {
            EXPECT_EQ(binds(dir), 1);
        }
        close(silent);
    }
}

// The equality search pauses a second before each further entry: the pauses are the store
// client's own, so an honest search of several quick entries outlasts its time-out and
// succeeds, while the same answer dripped ends with the time-out's code.
TEST(StoreClientDeadline, TheEqualitySearchPausesAreNotTheDirectorysTime) {
    constexpr int kEntries = 4;  // three pauses of a second against a time-out of one
    const LdapReply entries = [](const LdapRequest& r) {
        Bytes all;
        for (int i = 0; i < kEntries; ++i) {
            const Bytes attrs = tlv(0x30, tlv(0x30, cat({tlv(0x04, text("cn")), tlv(0x31, tlv(0x04, text("ivanov")))})));
            all = cat({all, ldap_message(r.msgId, tlv(0x64, cat({tlv(0x04, text("cn=ivanov")), attrs})))});
        }
        return cat({all, ldap_message(r.msgId, ldap_result(0x65, 0))});
    };
    for (bool dripped : {false, true}) {
        SCOPED_TRACE(dripped ? "the answer dripped a byte per half time-out" : "quick entries");
        LdapResponder dir({reply_bind(0), entries});
        if (dripped) dir.drip(500, 1);
        std::string url = "ldap://127.0.0.1:" + std::to_string(dir.port());
        TCRTSIMPLE s;
        s.SetTimeOut(1);
        s.SetStoreURL(&url[0]);
        int count = -1;
        const auto start = Clock::now();
        const int rc = s.getDataFromLdap("cn", "cn", "ivanov", nullptr, &count);
        if (dripped) {
            EXPECT_EQ(rc, LDAPC_ERR_SOCK_TIMEOUT);
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(2) + kMargin);
            EXPECT_EQ(count, -1);  // no entry came whole
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(count, 1);  // the one attribute of the last entry
        }
        EXPECT_EQ(binds(dir), 1);
    }
}

// A CRL value of n bytes (not parsed by the store client).
Bytes big_crl(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

const char kCrlEntry[] = "cn=bigcrl,o=Zelto,c=KZ";

LdapReply crl_entry(const Bytes& crl) {
    return [crl](const LdapRequest& r) {
        const Bytes attrs = tlv(0x30, tlv(0x30, cat({tlv(0x04, text("CRL")), tlv(0x31, tlv(0x04, crl))})));
        return cat({ldap_message(r.msgId, tlv(0x64, cat({tlv(0x04, text(kCrlEntry)), attrs}))),
                    ldap_message(r.msgId, ldap_result(0x65, 0))});
    };
}

// One large answer through a slow link, plain and over ldaps, by the store client and by the
// LDAP client: every chunk comes well within the time-out, the whole takes two to three
// time-outs, and it goes through. Its hostile twins drip one byte per half time-out into
// the LDAP message and end with the time-out's code within about two time-outs.
TEST(StoreClientSlowLink, ALargeAnswerGoesThroughAndADripEndsWithTheTimeOut) {
    // A time-out of its own, long enough that a busy machine's stalls stay well inside it.
    constexpr int kLinkTimeOut = 10;
    constexpr auto kLinkMargin = std::chrono::seconds(5);
    constexpr long kRate = 40000;  // bytes a second
    constexpr size_t kCrlSize = 1000000;
    static_assert(kCrlSize / kRate >= 2 * kLinkTimeOut, "the transfer must outlast two time-outs");
    const Bytes crl = big_crl(kCrlSize);
    ScratchDir folder;
    ASSERT_TRUE(write_cert_store(folder.path(), {{kCrlEntry, {{"cn", text_value("bigcrl")}, {"CRL", crl}}}}, {}));
    std::unique_ptr<SlapdPeer> slapd;  // for ldaps, started when a row needs it

    enum class Op { GetCrl, Read };
    struct Row {
        const char* what;
        Op op;
        bool tls;
        bool drip;
        int want;
    } const rows[] = {
        {"GetCRL of a large CRL", Op::GetCrl, false, false, CRTS_OK},
        {"GetCRL of a large CRL over ldaps", Op::GetCrl, true, false, CRTS_OK},
        {"Read of a large entry", Op::Read, false, false, 0},
        // The store client reports the read's time-out as a read error, binding once only.
        {"GetCRL of a CRL dripped", Op::GetCrl, false, true, CRTS_ERR_READ},
        {"Read of an entry dripped", Op::Read, false, true, LDAPC_ERR_SOCK_TIMEOUT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<LdapReply> script;
        if (row.op == Op::GetCrl) script.push_back(reply_bind(0));
        script.push_back(crl_entry(crl));
        LdapResponder dir(std::move(script));
        int serverPort = dir.port();
        if (row.tls) {
            if (!slapd) slapd = std::make_unique<SlapdPeer>(folder.path());
            ASSERT_TRUE(slapd->ok());
            serverPort = slapd->ldapsPort();
        }
        PacedRelay relay(serverPort, 120000);
        // The store client's drip comes after its bind: the directory drips its reads.
        if (row.drip && row.op == Op::GetCrl) dir.drip(kLinkTimeOut * 500, 1);
        if (row.drip && row.op == Op::Read) relay.drip(kLinkTimeOut * 500);
        if (!row.drip) relay.rate(kRate);
        const std::string hostPort = "127.0.0.1:" + std::to_string(relay.port());

        const auto start = Clock::now();
        Bytes got;
        int rc;
        if (row.op == Op::GetCrl) {
            TCRTSIMPLE s;
            s.SetTimeOut(kLinkTimeOut);
            if (row.tls) {
                ASSERT_EQ(s.SetSSL(nullptr, nullptr, const_cast<char*>(tls_pki("ca.pem").c_str()), nullptr, 1, 5), 0);
            }
            std::string url = std::string(row.tls ? "ldaps://" : "ldap://") + hostPort + "/" + kCrlEntry;
            unsigned char* out = nullptr;
            long len = 0;
            rc = s.GetCRL(&url[0], &out, &len);
            if (rc == CRTS_OK) got.assign(out, out + len);
            if (!row.tls) {
                EXPECT_EQ(binds(dir), 1);
            }
        } else {
            TLDAPCLIENT c;
            c.SetTimeOut(kLinkTimeOut);
            ASSERT_EQ(c.NoBind(const_cast<char*>(("ldap://" + hostPort).c_str())), 0);
            ATTR* attrs = nullptr;
            int count = 0;
            rc = c.Read(const_cast<char*>(kCrlEntry), "CRL", false, nullptr, &attrs, &count);
            if (rc == 0 && count == 1 && attrs[0].nvals == 1) got.assign(attrs[0].vals[0].val, attrs[0].vals[0].val + attrs[0].vals[0].len);
            if (row.drip) {
                EXPECT_FALSE(c.isConnect());
            }
        }
        EXPECT_EQ(rc, row.want);
        if (row.drip) {
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(2 * kLinkTimeOut) + kLinkMargin);
            EXPECT_TRUE(got.empty());
        } else {
            EXPECT_TRUE(got == crl) << got.size();
        }
    }
}

// A search entry of about 4 KiB (or size bytes) under id: the answer to an earlier request
// that the client drops.
Bytes old_entry(long id, size_t size = 4000) {
    const Bytes attrs = tlv(0x30, tlv(0x30, cat({tlv(0x04, text("CRL")), tlv(0x31, tlv(0x04, big_crl(size)))})));
    return ldap_message(id, tlv(0x64, cat({tlv(0x04, text("cn=old")), attrs})));
}

// The LDAP client's Read of the CRL entry made after a first one that must succeed, so that
// an earlier id exists: its code (-1 when the first failed), the value it brought and whether
// the connection stayed.
struct SecondRead {
    int rc = -1;
    Bytes got;
    bool connected = false;
};
SecondRead second_read(const std::string& url, int timeOut) {
    TLDAPCLIENT c;
    c.SetTimeOut(timeOut);
    SecondRead read;
    ATTR* attrs = nullptr;
    int count = 0;
    EXPECT_EQ(c.NoBind(const_cast<char*>(url.c_str())), 0);
    if (c.Read(const_cast<char*>(kCrlEntry), "CRL", false, nullptr, &attrs, &count) != 0) return read;
    read.rc = c.Read(const_cast<char*>(kCrlEntry), "CRL", false, nullptr, &attrs, &count);
    if (read.rc == 0 && count == 1 && attrs[0].nvals == 1)
        read.got.assign(attrs[0].vals[0].val, attrs[0].vals[0].val + attrs[0].vals[0].len);
    read.connected = c.isConnect();
    return read;
}

// A directory that answers the read with messages of an earlier request only, one every half
// second without end, or with a notice of disconnection: the stale messages bring no
// progress, so the call ends by its time-out once their allowance (a few time-outs) is
// spent, and the notice ends it at once with its code. The honest twins send one stale message (the rest
// of an abandoned search) before the real answer, which is taken. The LDAP client's Read
// comes after a first honest Read, so that an earlier id exists.
TEST(StoreClientDeadline, MessagesThatAnswerNothingBringNoProgress) {
    const Bytes crl = big_crl(3000);
    const LdapReply stale = [](const LdapRequest& r) { return old_entry(r.msgId - 1); };
    const LdapReply notice = [](const LdapRequest&) {
        return ldap_message(0, ldap_result(0x78, 52, "", "shutting down", tlv(0x8A, text("1.3.6.1.4.1.1466.20036"))));
    };
    const LdapReply staleThenAnswer = [&crl](const LdapRequest& r) {
        return cat({old_entry(r.msgId - 1), crl_entry(crl)(r)});
    };
    enum class Op { GetCrl, Read };
    struct Row {
        const char* what;
        Op op;
        LdapReply answer;  // to the read that counts
        bool flood;        // stale messages follow every half second without end
        int want;
    } const rows[] = {
        {"GetCRL, a flood of stale messages", Op::GetCrl, stale, true, CRTS_ERR_READ},
        {"Read, a flood of stale messages", Op::Read, stale, true, LDAPC_ERR_SOCK_TIMEOUT},
        {"Read, a notice of disconnection", Op::Read, notice, false, 52},
        {"GetCRL, one stale message before the answer", Op::GetCrl, staleThenAnswer, false, CRTS_OK},
        {"Read, one stale message before the answer", Op::Read, staleThenAnswer, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<LdapReply> script;
        script.push_back(row.op == Op::GetCrl ? reply_bind(0) : crl_entry(crl));
        script.push_back(row.answer);
        LdapResponder dir(std::move(script));
        if (row.flood) dir.endless(stale, 500);
        const std::string url = "ldap://127.0.0.1:" + std::to_string(dir.port());
        Bytes got;
        std::optional<bool> connected;  // the LDAP client's connection after the call
        int rc;
        const auto start = Clock::now();
        if (row.op == Op::GetCrl) {
            TCRTSIMPLE s;
            s.SetTimeOut(kTimeOut);
            std::string crlUrl = url + "/" + kCrlEntry;
            unsigned char* out = nullptr;
            long len = 0;
            rc = s.GetCRL(&crlUrl[0], &out, &len);
            if (rc == CRTS_OK) got.assign(out, out + len);
            EXPECT_EQ(binds(dir), 1);
        } else {
            const SecondRead read = second_read(url, kTimeOut);
            rc = read.rc;
            got = read.got;
            connected = read.connected;
        }
        const auto took = Clock::now() - start;
        EXPECT_EQ(rc, row.want);
        if (row.want == CRTS_OK || row.want == 0) {
            EXPECT_TRUE(got == crl) << got.size();
            if (connected) {
                EXPECT_TRUE(*connected);
            }
        } else {
            EXPECT_TRUE(got.empty());
            if (connected) {
                EXPECT_FALSE(*connected);
            }
            // Held for ever before; a notice ends the call at once, and a flood (above the
            // floor) once its allowance of stale time is spent and one more time-out passed.
            const int timeOuts = row.flood ? zelto::ldap::kStaleTimeOuts + 1 : 1;
            EXPECT_LT(took, std::chrono::seconds(timeOuts * kTimeOut) + kMargin);
        }
    }
}

// The directory thinks before each answer: a bind and then a read answered 3 s after their
// requests each, or a read whose entry comes 3 s after the request and its result 3 s after
// the entry, against a time-out of 5 s. Every exchange may take up to one time-out before its
// first byte, so these are served however the waits add up. Their hostile twins drip one
// byte every 3.75 s inside one message and end with the time-out's code within about a
// time-out. The time-out is this test's own: a busy machine's stalls stay inside its slack.
TEST(StoreClientDeadline, EachExchangeMayTakeATimeOutBeforeItsFirstByte) {
    constexpr int kExchangeTimeOut = 5;
    constexpr auto kExchangeMargin = std::chrono::seconds(5);
    constexpr auto kThink = std::chrono::milliseconds(3000);
    constexpr int kDripMs = 3750;
    static_assert(2 * kThink > std::chrono::seconds(kExchangeTimeOut), "the waits together outlast one time-out");
    const Bytes crl = big_crl(300);
    const auto later = [kThink](const LdapReply& reply) {
        return [kThink, reply](const LdapRequest& r) {
            std::this_thread::sleep_for(kThink);
            return reply(r);
        };
    };
    // The entry alone; its result follows from the responder's endless replies.
    const LdapReply entryOnly = [&crl](const LdapRequest& r) {
        const Bytes attrs = tlv(0x30, tlv(0x30, cat({tlv(0x04, text("CRL")), tlv(0x31, tlv(0x04, crl))})));
        return ldap_message(r.msgId, tlv(0x64, cat({tlv(0x04, text(kCrlEntry)), attrs})));
    };
    const LdapReply result = [](const LdapRequest& r) { return ldap_message(r.msgId, ldap_result(0x65, 0)); };
    enum class Op { GetCrl, Read };
    struct Row {
        const char* what;
        Op op;
        bool drip;
        int want;
    } const rows[] = {
        {"GetCRL, the bind and the read answered after 3 s each", Op::GetCrl, false, CRTS_OK},
        {"Read, the entry after 3 s and its result 3 s later", Op::Read, false, 0},
        {"GetCRL, the read's answer dripped a byte every 3.75 s", Op::GetCrl, true, CRTS_ERR_READ},
        {"Read, the answer dripped a byte every 3.75 s", Op::Read, true, LDAPC_ERR_SOCK_TIMEOUT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<LdapReply> script;
        if (row.op == Op::GetCrl) script.push_back(row.drip ? reply_bind(0) : later(reply_bind(0)));
        if (row.drip || row.op == Op::GetCrl)
            script.push_back(row.drip ? crl_entry(crl) : later(crl_entry(crl)));
        else
            script.push_back(later(entryOnly));
        LdapResponder dir(std::move(script));
        if (row.drip) dir.drip(kDripMs, row.op == Op::GetCrl ? 1 : 0);
        if (!row.drip && row.op == Op::Read) dir.endless(result, static_cast<int>(kThink.count()));
        const std::string url = "ldap://127.0.0.1:" + std::to_string(dir.port());
        Bytes got;
        int rc;
        const auto start = Clock::now();
        if (row.op == Op::GetCrl) {
            TCRTSIMPLE s;
            s.SetTimeOut(kExchangeTimeOut);
            std::string crlUrl = url + "/" + kCrlEntry;
            unsigned char* out = nullptr;
            long len = 0;
            rc = s.GetCRL(&crlUrl[0], &out, &len);
            if (rc == CRTS_OK) got.assign(out, out + len);
            EXPECT_EQ(binds(dir), 1);
        } else {
            TLDAPCLIENT c;
            c.SetTimeOut(kExchangeTimeOut);
            ASSERT_EQ(c.NoBind(const_cast<char*>(url.c_str())), 0);
            ATTR* attrs = nullptr;
            int count = 0;
            rc = c.Read(const_cast<char*>(kCrlEntry), "CRL", false, nullptr, &attrs, &count);
            if (rc == 0 && count == 1 && attrs[0].nvals == 1)
                got.assign(attrs[0].vals[0].val, attrs[0].vals[0].val + attrs[0].vals[0].len);
            if (row.drip) {
                EXPECT_FALSE(c.isConnect());
            }
        }
        EXPECT_EQ(rc, row.want);
        if (row.drip) {
            EXPECT_TRUE(got.empty());
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(2 * kExchangeTimeOut) + kExchangeMargin);
        } else {
            EXPECT_TRUE(got == crl) << got.size();
        }
    }
}

// A search entry under id of about size bytes whose attribute holds values of ten bytes each:
// many elements, so that reading such a message keeps the client busy for a while.
Bytes many_valued_entry(long id, size_t size) {
    Bytes values;
    for (uint8_t i = 0; values.size() < size; ++i) {
        const Bytes value = tlv(0x04, {i, 1, 2, 3, 4, 5, 6, 7});
        values.insert(values.end(), value.begin(), value.end());
    }
    const Bytes attrs = tlv(0x30, tlv(0x30, cat({tlv(0x04, text("CRL")), tlv(0x31, values)})));
    return ldap_message(id, tlv(0x64, cat({tlv(0x04, text("cn=old")), attrs})));
}

// A directory that answers with messages of an earlier request (about 60 KB each) without
// end and faster than the client takes them, so that no read ever has to wait: the call ends
// by its time-out within about four time-outs (the allowance of stale time and one time-out
// more), the connection dropped and the directory not bound again, both for the LDAP
// client's Read and for the store client's fetch by serial. The honest twins send fifteen
// such messages and then the answer, which is served.
TEST(StoreClientDeadline, AFloodOfStaleMessagesEndsEvenWhenNoReadWaits) {
    constexpr int kT = 1;
    constexpr size_t kStaleSize = 60000;
    constexpr int kStaleBeforeAnswer = 15;
    ScratchDir folder;
    namespace tp = zelto::testpki;
    tp::TestPki pki(folder.path());
    Bytes ca, cert;
    ASSERT_EQ(pki.MintCA(tp::CaSpec{}, &ca), 0) << pki.lastError();
    tp::UserSpec user;
    user.cn = user.container = "flooded";
    ASSERT_EQ(pki.MintCertificate(user, &cert), 0) << pki.lastError();
    const Bytes crl = big_crl(3000);

    // The flood is made once per request and goes out in batches of a few megabytes of
    // messages that are slow to read, so that the directory stays well ahead of the client
    // even when its own thread is not run for a while.
    const auto made = std::make_shared<std::map<long, Bytes>>();
    const LdapReply flood = [made](const LdapRequest& r) {
        Bytes& all = (*made)[r.msgId];
        if (all.empty()) {
            const Bytes one = many_valued_entry(r.msgId - 1, kStaleSize);
            for (int i = 0; i < 64; ++i) all.insert(all.end(), one.begin(), one.end());
        }
        return all;
    };
    const auto staleThen = [](const LdapReply& answer) {
        return [answer](const LdapRequest& r) {
            const Bytes one = old_entry(r.msgId - 1, kStaleSize);
            Bytes all;
            for (int i = 0; i < kStaleBeforeAnswer; ++i) all.insert(all.end(), one.begin(), one.end());
            return cat({all, answer(r)});
        };
    };
    const LdapReply certEntry = [&cert](const LdapRequest& r) {
        const Bytes attrs =
            tlv(0x30, tlv(0x30, cat({tlv(0x04, text("userCertificate;binary")), tlv(0x31, tlv(0x04, cert))})));
        return cat({ldap_message(r.msgId, tlv(0x64, cat({tlv(0x04, text("cn=flooded,o=Zelto,c=KZ")), attrs}))),
                    ldap_message(r.msgId, ldap_result(0x65, 0))});
    };
    enum class Op { Read, GetCertBySerial };
    struct Row {
        const char* what;
        Op op;
        bool flood;
    } const rows[] = {
        {"Read, stale messages without end", Op::Read, true},
        {"GetCertBySerial, stale messages without end", Op::GetCertBySerial, true},
        {"Read, fifteen stale messages and the answer", Op::Read, false},
        {"GetCertBySerial, fifteen stale messages and the answer", Op::GetCertBySerial, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const LdapReply answer = row.op == Op::Read ? crl_entry(crl) : certEntry;
        LdapResponder dir({row.op == Op::Read ? crl_entry(crl) : reply_bind(0), row.flood ? flood : staleThen(answer)});
        if (row.flood) dir.endless(flood, 0);
        const std::string url = "ldap://127.0.0.1:" + std::to_string(dir.port());
        Bytes got;
        bool connected = false;
        int rc;
        const auto start = Clock::now();
        if (row.op == Op::Read) {
            const SecondRead read = second_read(url, kT);
            rc = read.rc;
            got = read.got;
            connected = read.connected;
        } else {
            TCRTSIMPLE s;
            s.SetTimeOut(kT);
            std::string storeUrl = url;
            s.SetStoreURL(&storeUrl[0]);
            Bytes sn = cert_serial(cert);
            unsigned char* out = nullptr;
            long len = 0;
            rc = s.GetCertBySerial(0, nullptr, sn.data(), static_cast<long>(sn.size()), &out, &len);
            if (rc == CRTS_OK) got.assign(out, out + len);
            connected = s.certClient->isConnect();
            EXPECT_EQ(binds(dir), 1);
        }
        const auto took = Clock::now() - start;
        const Bytes& want = row.op == Op::Read ? crl : cert;
        if (row.flood) {
            EXPECT_NE(rc, 0);
            if (row.op == Op::Read) {
                EXPECT_EQ(rc, LDAPC_ERR_SOCK_TIMEOUT);
            }
            EXPECT_TRUE(got.empty());
            EXPECT_FALSE(connected);
            // Held for ever before, having read tens of megabytes.
            EXPECT_LT(took, std::chrono::seconds((zelto::ldap::kStaleTimeOuts + 1) * kT) + 2 * kMargin);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(got == want) << got.size();
            EXPECT_TRUE(connected);
        }
    }
}

}  // namespace
