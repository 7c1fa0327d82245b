// The LDAP client's requests and its checks of responses, against a scripted responder that
// answers with canned BER.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "net/sasl/sasl_env.h"
#include "support/pki/der_build.h"
#include "support/peers/ldap_responder.h"
#include "support/peers/loopback.h"
#include "support/peers/tls_fixture.h"
#include "support/peers/tls_ldap_link.h"
#include "tasn1.h"
#include "tldapclient.h"
#include "tsock.h"

namespace {

using namespace zelto::test;

// Reaches the client's framing directly: one request, one response read with the given
// awaited response tag.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class Probe : public TLDAPCLIENT {
public:
    int exchange(unsigned char wait) {
        ++msgId;
        unsigned int id = msgId;
        request->AddNode(0x02, 4, reinterpret_cast<unsigned char*>(&id), ASN1_END);
        request->AddNode(0x77, 0, nullptr, ASN1_END);
        const int rc = send_request(request);
        if (rc != 0) return rc;
        expectTag = wait;
        return recv_response(entry);
    }
    // A request that cannot take its controls (a primitive root holds no elements).
    int send_unfit() {
        TASN1 unfit(0x04);
        return send_request(&unfit);
    }
};
#pragma GCC diagnostic pop

std::string url(const LdapResponder& r, const std::string& userinfo = "", const std::string& dn = "") {
    return "ldap://" + (userinfo.empty() ? "" : userinfo + "@") + "127.0.0.1:" + std::to_string(r.port()) +
           (dn.empty() ? "" : "/" + dn);
}

int bindTo(TLDAPCLIENT& c, const std::string& u) { return c.Bind(const_cast<char*>(u.c_str())); }

// The reply of the request's own id with a protocolOp made by op.
LdapReply reply_op(Bytes op, Bytes controls = {}) {
    return [op, controls](const LdapRequest& r) { return ldap_message(r.msgId, op, controls); };
}

TEST(LdapFraming, SimpleBindRequestAndMessageIds) {
    LdapResponder peer({reply_bind(0), reply_bind(0)});
    TLDAPCLIENT c;
    ASSERT_EQ(0, bindTo(c, url(peer, "ivan:Secret-1", "cn=X")));
    EXPECT_TRUE(c.isConnect());
    // With a user and no password the credentials are empty.
    ASSERT_EQ(0, bindTo(c, url(peer, "ivan", "cn=X")));
    const auto reqs = peer.requests();
    ASSERT_EQ(2u, reqs.size());
    const Bytes bind1 = ldap_message(1, tlv(0x60, cat({ber_int(3), tlv(0x04, text("cn=X")), tlv(0x80, text("ivan:Secret-1"))})));
    const Bytes bind2 = ldap_message(2, tlv(0x60, cat({ber_int(3), tlv(0x04, text("cn=X")), tlv(0x80, {})})));
    EXPECT_EQ(bind1, reqs[0].der);
    EXPECT_EQ(bind2, reqs[1].der);
    EXPECT_EQ(0, c.UnBind());
    EXPECT_FALSE(c.isConnect());
}

TEST(LdapFraming, ResponseIdsStaleDroppedOtherRefused) {
    // The answer to the bind comes after a stale response of an earlier id.
    LdapResponder peer({
        [](const LdapRequest& r) {
            return cat({ldap_message(r.msgId - 1, ldap_result(0x61, 49)), ldap_message(r.msgId, ldap_result(0x61, 0))});
        },
        [](const LdapRequest& r) { return ldap_message(r.msgId + 1, ldap_result(0x61, 0)); },
    });
    TLDAPCLIENT c;
    ASSERT_EQ(0, c.NoBind(const_cast<char*>(url(peer).c_str())));  // id 1, nothing sent
    EXPECT_EQ(0, bindTo(c, url(peer, "a:b")));                     // id 2; a stale 1 first
    EXPECT_EQ(214, bindTo(c, url(peer, "a:b")));
    EXPECT_EQ(2, peer.requests()[0].msgId);
}

TEST(LdapFraming, ResultCodesAreWholeEnumeratedValues) {
    struct Case {
        Bytes code;
        int want;
        int lastResult;
    } cases[] = {
        {tlv(0x0A, {0x31}), 49, 49},
        {tlv(0x0A, {0x00, 0x31}), 49, 49},   // a leading zero octet
        {tlv(0x0A, {0x10, 0x00}), 4096, 4096},  // first octet alone would read 16
        {tlv(0x0A, {0x00, 0xD4}), 80, 212},   // the client's own code 212: reported as "other"
        {tlv(0x0A, {0xFF}), 80, -1},
        {tlv(0x0A, {}), 212, 0},
        {tlv(0x02, {0x00}), 212, 0},  // INTEGER instead of ENUMERATED
    };
    for (const auto& cs : cases) {
        LdapResponder peer({reply_op(tlv(0x61, cat({cs.code, tlv(0x04, {}), tlv(0x04, {})})))});
        TLDAPCLIENT c;
        EXPECT_EQ(cs.want, bindTo(c, url(peer, "a:b")));
        EXPECT_EQ(cs.lastResult, c.GetLastErrorNum());
    }
}

TEST(LdapFraming, DiagnosticAndMatchedDn) {
    const std::string diag255(255, 'd');
    LdapResponder peer({reply_op(ldap_result(0x61, 49, "cn=Matched", diag255)),
                        reply_op(ldap_result(0x61, 49, "", diag255 + "x"))});
    TLDAPCLIENT c;
    EXPECT_EQ(49, bindTo(c, url(peer, "a:b")));
    EXPECT_EQ(diag255, c.GetLastErrorStr());
    EXPECT_STREQ("cn=Matched", c.GetLastDN());
    EXPECT_STREQ("Server, invalid credentials", c.GetErrorString(49, 0));
    EXPECT_EQ(212, bindTo(c, url(peer, "a:b")));  // a diagnostic of 256 bytes
}

TEST(LdapFraming, BadFramingCodesAndDisconnects) {
    struct Case {
        Bytes reply;
        unsigned char wait;
        int want;
        bool connected;  // afterwards
    } cases[] = {
        {tlv(0x31, {0x02, 0x01, 0x01}), 'a', 227, false},  // not an LDAP message while binding
        {tlv(0x31, {0x02, 0x01, 0x01}), 'x', 213, false},
        {{0x30, 0x84, 0x01, 0x00, 0x00, 0x00}, 'x', 218, false},  // over 16 MiB
        {{0x30, 0x85, 0x01, 0x00, 0x00, 0x00, 0x00}, 'x', 252, false},  // five length octets
        {{0x30, 0x00}, 'x', 212, true},                                  // an empty message, consumed
        {tlv(0x30, ber_int(1)), 'x', 212, true},                         // no protocolOp
        {tlv(0x30, cat({ber_int(1), tlv(0x79, {})})), 'x', 219, true},   // unknown response
        {ldap_message(1, ldap_result(0x61, 0)), 'x', 220, true},         // not the awaited one
        {ldap_message(1, tlv(0x78, cat({tlv(0x0A, {0}), tlv(0x04, {})}))), 'x', 212, true},
        {{0x30, 0x03, 0x02, 0x02, 0x01}, 'x', 211, true},  // inner length past the element
        {tlv(0x30, cat({tlv(0x04, {1}), ldap_result(0x78, 0)})), 'x', 212, true},
        {ldap_message(1, ldap_result(0x78, 0), tlv(0xA1, {})), 'x', 212, true},
    };
    for (const auto& cs : cases) {
        LdapResponder peer({reply_bytes(cs.reply)});
        Probe c;
        ASSERT_EQ(0, c.NoBind(const_cast<char*>(url(peer).c_str())));
        c.msgId = 0;
        EXPECT_EQ(cs.want, c.exchange(cs.wait)) << int(cs.reply[0]) << " " << cs.reply.size();
        EXPECT_EQ(cs.connected, c.isConnect());
    }
}

TEST(LdapFraming, ReferralsOfSearchDone) {
    auto done = [](long code, int n, size_t uriLen) {
        Bytes uris;
        for (int i = 0; i < n; ++i) uris = cat({uris, tlv(0x04, text(std::string(uriLen, 'a' + i % 26)))});
        return ldap_result(0x65, code, "", "", tlv(0xA3, uris));
    };
    struct Case {
        Bytes op;
        int want, count;
    } cases[] = {
        {done(10, 2, 10), 10, 2},  {done(10, 17, 5), 10, 16},  // further URIs dropped
        {done(0, 1, 5), 212, 0},   {done(10, 1, 259), 10, 1},   {done(10, 1, 260), 212, 0},
        {done(10, 1, 0), 212, 0},
        // A zero byte would cut the URI's text short, down to nothing at the front.
        {ldap_result(0x65, 10, "", "", tlv(0xA3, tlv(0x04, Bytes(20, 0)))), 212, 0},
        {ldap_result(0x65, 10, "", "", tlv(0xA3, tlv(0x04, text(std::string("ldap://h/\0o=Y", 14))))), 212, 0},
    };
    for (const auto& cs : cases) {
        LdapResponder peer({reply_op(cs.op)});
        Probe c;
        ASSERT_EQ(0, c.NoBind(const_cast<char*>(url(peer).c_str())));
        c.msgId = 0;
        EXPECT_EQ(cs.want, c.exchange('e'));
        if (cs.want == 10) {
            EXPECT_EQ(cs.count, c.GetReferralCount());
            ASSERT_NE(nullptr, c.GetReferralURL(cs.count - 1));
            EXPECT_EQ(nullptr, c.GetReferralURL(cs.count));
        }
    }
}

TEST(LdapFraming, ResponseControls) {
    const Bytes ctls = tlv(0xA0, cat({tlv(0x30, cat({tlv(0x04, text("1.2.3")), tlv(0x01, {0xFF}), tlv(0x04, text("v"))})),
                                      tlv(0x30, tlv(0x04, text("1.2.4")))}));
    LdapResponder peer({reply_op(ldap_result(0x61, 0), ctls)});
    TLDAPCLIENT c;
    ASSERT_EQ(0, bindTo(c, url(peer, "a:b")));
    ASSERT_EQ(2, c.GetControlCount());
    char* oid = nullptr;
    bool critical = false;
    unsigned char* value = nullptr;
    long len = 0;
    ASSERT_EQ(0, c.GetControlValue(0, &oid, &critical, &value, &len));
    EXPECT_STREQ("1.2.3", oid);
    EXPECT_TRUE(critical);
    EXPECT_EQ(1, len);
    ASSERT_EQ(0, c.GetControlValue(1, &oid, &critical, &value, &len));
    EXPECT_STREQ("1.2.4", oid);
    EXPECT_FALSE(critical);
    EXPECT_EQ(nullptr, value);
    EXPECT_EQ(200, c.GetControlValue(2, &oid, &critical, &value, &len));
}

TEST(LdapFraming, RequestControlsGoWithTheNextRequestOnly) {
    LdapResponder peer({reply_bind(0), reply_bind(0)});
    TLDAPCLIENT c;
    c.AddControlReqv(const_cast<char*>("1.2.9"), true, nullptr, 0);
    ASSERT_EQ(0, bindTo(c, url(peer, "a:b")));
    ASSERT_EQ(0, bindTo(c, url(peer, "a:b")));
    const auto reqs = peer.requests();
    const Bytes ctl = tlv(0xA0, tlv(0x30, cat({tlv(0x04, text("1.2.9")), tlv(0x01, {1}), tlv(0x04, {})})));
    const Bytes op = tlv(0x60, cat({ber_int(3), tlv(0x04, {}), tlv(0x80, text("a:b"))}));
    EXPECT_EQ(ldap_message(1, op, ctl), reqs[0].der);
    EXPECT_EQ(ldap_message(2, op), reqs[1].der);
}

// A request that fails takes the controls queued for it along: they do not ride on the
// request after it.
TEST(LdapFraming, AFailedRequestTakesItsControlsAlong) {
    LdapResponder peer({reply_bind(0)});
    Probe c;
    c.AddControlReqv(const_cast<char*>("1.2.9"), true, nullptr, 0);
    EXPECT_EQ(LDAPC_ERR_MEMORY, c.send_unfit());
    ASSERT_EQ(0, bindTo(c, url(peer, "a:b")));
    const auto reqs = peer.requests();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ(ldap_message(1, tlv(0x60, cat({ber_int(3), tlv(0x04, {}), tlv(0x80, text("a:b"))}))), reqs[0].der);
}

TEST(LdapFraming, UrlsHostsAndSettings) {
    LdapResponder peer({reply_bind(0)});
    TLDAPCLIENT c;
    EXPECT_EQ(205, c.Bind(const_cast<char*>("not a url")));
    EXPECT_EQ(205, c.Bind(const_cast<char*>("ldap:///cn=X")));
    EXPECT_EQ(205, c.Bind(const_cast<char*>("ldap://127.0.0.1:70000")));
    EXPECT_EQ(206, c.Bind(const_cast<char*>("http://127.0.0.1:80")));
    EXPECT_EQ(205, c.BindMulti(nullptr, nullptr));
    char* none[] = {nullptr};
    EXPECT_EQ(209, c.BindMulti(none, nullptr));
    ASSERT_EQ(0, bindTo(c, url(peer, "a:b")));
    // Another host while connected: refused, the connection stays.
    LdapResponder other({reply_bind(0)});
    EXPECT_EQ(209, bindTo(c, url(other, "a:b")));
    EXPECT_TRUE(c.isConnect());
    EXPECT_TRUE(other.requests().empty());
    // The TLS context is made without a connection to start TLS on.
    TLDAPCLIENT fresh;
    EXPECT_EQ(0, fresh.SetSSL(nullptr, nullptr, nullptr, nullptr, 0, 0));
    EXPECT_NE(nullptr, fresh.sslCtx);
    EXPECT_FALSE(fresh.isConnect());

    EXPECT_EQ(0, fresh.SetProxy(const_cast<char*>("socks5://proxy.invalid:1080/?exclude=a.b&loop=1")));
    ASSERT_NE(nullptr, fresh.sock->proxy);
    EXPECT_EQ(3, fresh.sock->proxy->type);
    EXPECT_EQ(1, fresh.sock->proxy->remoteDns);
    EXPECT_EQ(1, fresh.sock->proxy->loop);
    EXPECT_STREQ("a.b", fresh.sock->proxy->exclude);
    EXPECT_EQ(205, fresh.SetProxy(const_cast<char*>("ftp://proxy.invalid:21")));
}

// An ldaps URL asks for TLS from the first byte: a live connection without TLS to its host
// and port takes no bind of it, simple or SASL PLAIN (209, nothing sent, the connection
// kept), as a connection to another host takes none. Twins: the URL in its ldap form binds on
// that connection, and an ldaps URL binds on a live TLS connection.
TEST(LdapFraming, AnLdapsUrlBindsNothingOnALivePlainConnection) {
    SaslLibDir lib;
    ASSERT_TRUE(lib.ok());
    LdapResponder peer({reply_bind(0), reply_bind(0), reply_bind(0)});
    const std::string at = "@127.0.0.1:" + std::to_string(peer.port());
    TLDAPCLIENT c;
    c.SetLibSASL(lib.c_path());
    ASSERT_EQ(0, c.NoBind(const_cast<char*>(url(peer).c_str())));
    EXPECT_EQ(209, bindTo(c, "ldaps://ivan:Secret-1" + at));
    EXPECT_EQ(209, bindTo(c, "ldaps://ivan:Secret-1:PLAIN" + at));
    EXPECT_TRUE(c.isConnect());
    EXPECT_TRUE(peer.requests().empty());
    EXPECT_EQ(0, bindTo(c, url(peer, "ivan:Secret-1")));
    EXPECT_EQ(1u, peer.requests().size());
    EXPECT_EQ(0, c.UnBind());  // the responder serves one connection at a time

    peer.reset({reply_bind(0), reply_bind(0)});
    peer.tls(LdapTls::Ldaps, tls_ldap_accept("server"));
    std::string ca = tls_pki("ca.pem");
    TLDAPCLIENT secure;
    ASSERT_EQ(0, secure.SetSSL(nullptr, nullptr, &ca[0], nullptr, 1, 5));
    EXPECT_EQ(0, bindTo(secure, "ldaps://ivan:Secret-1" + at));
    EXPECT_EQ(0, bindTo(secure, "ldaps://ivan:Secret-1" + at));
    const auto sent = peer.requests();
    ASSERT_EQ(2u, sent.size());
    EXPECT_TRUE(sent[0].tls && sent[1].tls);
    EXPECT_EQ(sent[0].connection, sent[1].connection);
}

TEST(LdapFraming, ConnectFailureAndTheSocketErrorText) {
    int port = 0;
    const int fd = listen_loopback(&port);  // closed again: nothing listens there
    ASSERT_GE(fd, 0);
    close(fd);
    TLDAPCLIENT c;
    EXPECT_EQ(240, c.Bind(const_cast<char*>(("ldap://a:b@127.0.0.1:" + std::to_string(port)).c_str())));
    EXPECT_EQ(0, std::strncmp(c.GetLastErrorStr(), "TLDAPCLIENT: socket last error=", 31));
    EXPECT_STREQ("Error connect", c.GetErrorString(240, 0));
}

TEST(LdapFraming, BindMultiTakesTheFirstUrlThatBinds) {
    LdapResponder bad({reply_bind(49)});
    LdapResponder good({reply_bind(0)});
    std::string u1 = url(bad, "a:b"), u2 = url(good, "a:b", "o=Other"), u3 = url(good, "a:b", "o=Org");
    char* list[] = {const_cast<char*>("x"), u1.data(), u2.data(), u3.data(), nullptr};
    TLDAPCLIENT c;
    EXPECT_EQ(0, c.BindMulti(list, const_cast<char*>("o=Org")));
    EXPECT_EQ(1u, bad.requests().size());
    ASSERT_EQ(1u, good.requests().size());  // o=Other did not match the DN
}

TEST(LdapFraming, AbandonUsesTheNextIdWithoutKeepingIt) {
    LdapResponder peer({reply_bind(0), reply_bind(0)});
    TLDAPCLIENT c;
    ASSERT_EQ(0, bindTo(c, url(peer, "a:b")));
    EXPECT_EQ(0, c.Abandon());
    ASSERT_EQ(0, bindTo(c, url(peer, "a:b")));
    const auto reqs = peer.requests();
    ASSERT_EQ(3u, reqs.size());
    EXPECT_EQ(ldap_message(2, tlv(0x50, {0x01})), reqs[1].der);
    EXPECT_EQ(2, reqs[2].msgId);
}

// The silent directory tells when the bind request has come, and answers nothing until the
// test lets it go (a minute at most), so the bind can only end by the status or its time-out.
TEST(LdapFraming, SetSockStatusStopsABlockedBindAndTheClientBindsElsewhere) {
    auto asked = std::make_shared<std::promise<void>>();
    auto letGo = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = letGo->get_future().share();
    std::future<void> bindCame = asked->get_future();
    LdapResponder silent({[asked, released](const LdapRequest&) {
        asked->set_value();
        released.wait_for(std::chrono::seconds(60));
        return Bytes{};
    }});
    LdapResponder good({reply_bind(0)});
    TLDAPCLIENT c;
    c.SetTimeOut(30);
    int rc = -100;
    std::thread t([&] { rc = bindTo(c, url(silent, "a:b")); });
    const bool came = bindCame.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(came) << "the bind request never came";
    const auto start = std::chrono::steady_clock::now();
    c.SetSockStatus();
    t.join();
    // Well within the 30-second time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    letGo->set_value();
    EXPECT_NE(0, rc);
    EXPECT_EQ(0, bindTo(c, url(good, "a:b")));
}

}  // namespace

namespace {

using namespace zelto::test;

Bytes entry_message(long id, const std::string& dn, const std::string& sn) {
    const Bytes attrs = tlv(0x30, tlv(0x30, cat({tlv(0x04, text("sn")), tlv(0x31, tlv(0x04, text(sn)))})));
    return ldap_message(id, tlv(0x64, cat({tlv(0x04, text(dn)), attrs})));
}

// A Read answered with two entries returns -1 and abandons its search; the done message of
// that search is still in the stream when the next Read goes out, and must be dropped there
// rather than taken as the next Read's answer.
TEST(LdapFraming, ReadStoppedAtASecondEntryLeavesTheNextReadCorrect) {
    LdapResponder peer({
        [](const LdapRequest& r) {
            return cat({entry_message(r.msgId, "cn=A", "first"), entry_message(r.msgId, "cn=B", "second"),
                        ldap_message(r.msgId, ldap_result(0x65, 0))});
        },
        [](const LdapRequest& r) {
            return cat({entry_message(r.msgId, "cn=C", "third"), ldap_message(r.msgId, ldap_result(0x65, 0))});
        },
        [](const LdapRequest& r) { return ldap_message(r.msgId, ldap_result(0x65, 0)); },
    });
    TLDAPCLIENT c;
    c.SetTimeOut(5);
    ASSERT_EQ(0, c.NoBind(const_cast<char*>(url(peer).c_str())));
    ATTR* attrs = nullptr;
    int count = 0;
    EXPECT_EQ(LDAPC_IN_PROGRESS, c.Read(const_cast<char*>("cn=A"), "sn", false, nullptr, &attrs, &count));
    ASSERT_EQ(0, c.Read(const_cast<char*>("cn=C"), "sn", false, nullptr, &attrs, &count));
    ASSERT_EQ(1, count);
    EXPECT_EQ("third", std::string(reinterpret_cast<char*>(attrs[0].vals[0].val), attrs[0].vals[0].len));
    // And the one after that: a search without entries is "no such object".
    EXPECT_EQ(32, c.Read(const_cast<char*>("cn=D"), nullptr, false, nullptr, &attrs, &count));
    // The first search was abandoned before the second Read went out.
    const auto reqs = peer.requests();
    ASSERT_EQ(4u, reqs.size());
    EXPECT_EQ(0x63, reqs[0].op);
    EXPECT_EQ(0x50, reqs[1].op);
    const Bytes firstId = ber_int(reqs[0].msgId);
    EXPECT_EQ(ldap_message(reqs[1].msgId, tlv(0x50, Bytes(firstId.begin() + 2, firstId.end()))), reqs[1].der);
    EXPECT_EQ(0x63, reqs[2].op);
    EXPECT_EQ(0x63, reqs[3].op);
    c.UnBind();
}

}  // namespace

namespace {

using namespace zelto::test;

// Local text with characters of three UTF-8 octets ("№" is 0xB9 in the code page) goes
// whole: the bind name and credentials, a search base and a value of a local-text type.
TEST(LdapFraming, LocalTextGoesWholeAsUtf8) {
    const std::string sign(6, '\xB9');
    const std::string utf8Sign = [] {
        std::string s;
        for (int i = 0; i < 6; ++i) s += "\xE2\x84\x96";
        return s;
    }();
    LdapResponder peer({reply_bind(0), reply_op(ldap_result(0x69, 0)),
                        [](const LdapRequest& r) { return ldap_message(r.msgId, ldap_result(0x65, 0)); }});
    TLDAPCLIENT c;
    c.SetTimeOut(5);
    const std::string escaped = "%B9%B9%B9%B9%B9%B9";
    ASSERT_EQ(bindTo(c, url(peer, escaped + ":pw", "cn=" + escaped)), 0);
    std::string cn = sign;
    ATTR_VAL vals[] = {{reinterpret_cast<unsigned char*>(&cn[0]), static_cast<long>(cn.size())}, {}};
    ATTR attr[] = {{const_cast<char*>("cn"), 1, vals, 0}};
    ASSERT_EQ(c.Add(const_cast<char*>(("cn=" + sign).c_str()), attr, 1), 0);
    ASSERT_EQ(c.SearchStart(const_cast<char*>(("cn=" + sign).c_str()), 0, 0, nullptr, false, nullptr, 0, 0), 0);
    EXPECT_EQ(c.SearchNext(nullptr, nullptr), 0);

    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 3u);
    const auto holds = [](const Bytes& der, const Bytes& part) {
        return std::search(der.begin(), der.end(), part.begin(), part.end()) != der.end();
    };
    const Bytes dn = tlv(0x04, text("cn=" + utf8Sign));
    EXPECT_TRUE(holds(reqs[0].der, dn));
    EXPECT_TRUE(holds(reqs[0].der, tlv(0x80, text(utf8Sign + ":pw"))));
    EXPECT_TRUE(holds(reqs[1].der, dn));
    EXPECT_TRUE(holds(reqs[1].der, tlv(0x31, tlv(0x04, text(utf8Sign)))));
    EXPECT_TRUE(holds(reqs[2].der, dn));
}

}  // namespace
