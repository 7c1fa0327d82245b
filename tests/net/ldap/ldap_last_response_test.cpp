// What the LDAP client keeps of the last response (controls, referrals) is replaced by the
// next response, and a one-entry read reports what came after its entry.
#include <gtest/gtest.h>

#include <string>

#include "support/pki/der_build.h"
#include "support/peers/ldap_responder.h"
#include "tldapclient.h"

namespace {

using namespace zelto::test;

std::string url(const LdapResponder& r) { return "ldap://127.0.0.1:" + std::to_string(r.port()); }

LdapReply reply_op(Bytes op, Bytes controls = {}) {
    return [op, controls](const LdapRequest& r) { return ldap_message(r.msgId, op, controls); };
}

Bytes paged_control(const std::string& cookie) {
    const Bytes value = tlv(0x30, cat({tlv(0x02, {0x05}), tlv(0x04, text(cookie))}));
    return tlv(0xA0, tlv(0x30, cat({tlv(0x04, text("1.2.840.113556.1.4.319")), tlv(0x04, value)})));
}

Bytes entry(long id, const std::string& cn) {
    const Bytes attrs = tlv(0x30, tlv(0x30, cat({tlv(0x04, text("cn")), tlv(0x31, tlv(0x04, text(cn)))})));
    return ldap_message(id, tlv(0x64, cat({tlv(0x04, text("cn=" + cn)), attrs})));
}

TEST(LdapLastResponse, ControlsOfOneResponseAreGoneWithTheNext) {
    const Bytes ctl = tlv(0xA0, tlv(0x30, cat({tlv(0x04, text("1.2.3.4")), tlv(0x04, text("value"))})));
    LdapResponder peer({reply_op(ldap_result(0x61, 0), ctl), reply_op(ldap_result(0x61, 0))});
    TLDAPCLIENT c;
    const std::string u = "ldap://a:b@127.0.0.1:" + std::to_string(peer.port());
    ASSERT_EQ(c.Bind(const_cast<char*>(u.c_str())), 0);
    ASSERT_EQ(c.GetControlCount(), 1);
    ASSERT_EQ(c.Bind(const_cast<char*>(u.c_str())), 0);
    EXPECT_EQ(c.GetControlCount(), 0);
    char* oid = nullptr;
    EXPECT_EQ(c.GetControlValue(0, &oid, nullptr, nullptr, nullptr), LDAPC_ERR_NO_CONTROLS);
    EXPECT_EQ(oid, nullptr);
}

// A page whose done message lacks the paged control ends the search with 228, whatever the
// page before carried; no further page is asked for.
TEST(LdapLastResponse, APageDoneWithoutTheControlIsRefusedAfterOneWithIt) {
    for (int autoNext : {0, 1}) {
        SCOPED_TRACE(autoNext ? "automatic" : "on request");
        LdapResponder peer({
            [](const LdapRequest& r) {
                return cat({entry(r.msgId, "a"), ldap_message(r.msgId, ldap_result(0x65, 0), paged_control("c1"))});
            },
            reply_op(ldap_result(0x65, 0)),
            reply_op(ldap_result(0x65, 0), paged_control("c2")),
        });
        TLDAPCLIENT c;
        c.SetTimeOut(5);
        ASSERT_EQ(c.NoBind(const_cast<char*>(url(peer).c_str())), 0);
        void* h = nullptr;
        ASSERT_EQ(c.SearchPagesStart(&h, const_cast<char*>("o=X"), 2, 0, "cn", false, nullptr, 0, 0, 1, autoNext), 0);
        ATTR* attrs = nullptr;
        int count = 0, finished = -1;
        ASSERT_EQ(c.SearchPagesNext(h, &attrs, &count, &finished, nullptr), -1);
        if (!autoNext) {
            ASSERT_EQ(c.SearchPagesNext(h, &attrs, &count, &finished, nullptr), 0);
            ASSERT_EQ(finished, 0);
        }
        EXPECT_EQ(c.SearchPagesNext(h, &attrs, &count, &finished, nullptr), LDAPC_ERR_CONTROL_NOT_FOUND);
        EXPECT_EQ(c.SearchPagesNext(h, &attrs, &count, &finished, nullptr), LDAPC_ERR_SEARCH_FINISHED);
        EXPECT_EQ(c.SearchPagesStop(h), 0);
        EXPECT_EQ(peer.requests().size(), 2u);
    }
}

// An entry followed by a search reference: Read answers 210 with the reference's URIs, and
// the rest of that search does not reach the next Read.
TEST(LdapLastResponse, ReadOfAnEntryFollowedByAReference) {
    LdapResponder peer({
        [](const LdapRequest& r) {
            return cat({entry(r.msgId, "a"),
                        ldap_message(r.msgId, tlv(0x73, cat({tlv(0x04, text("ldap://other/o=X")),
                                                              tlv(0x04, text("ldap://third/o=X"))}))),
                        ldap_message(r.msgId, ldap_result(0x65, 0))});
        },
        [](const LdapRequest& r) { return cat({entry(r.msgId, "b"), ldap_message(r.msgId, ldap_result(0x65, 0))}); },
    });
    TLDAPCLIENT c;
    c.SetTimeOut(5);
    ASSERT_EQ(c.NoBind(const_cast<char*>(url(peer).c_str())), 0);
    ATTR* attrs = nullptr;
    int count = 0;
    EXPECT_EQ(c.Read(const_cast<char*>("cn=a"), "cn", false, nullptr, &attrs, &count), LDAPC_REFERENCE);
    ASSERT_EQ(c.GetReferralCount(), 2);
    EXPECT_STREQ(c.GetReferralURL(0), "ldap://other/o=X");
    EXPECT_STREQ(c.GetReferralURL(1), "ldap://third/o=X");

    ASSERT_EQ(c.Read(const_cast<char*>("cn=b"), "cn", false, nullptr, &attrs, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(attrs[0].vals[0].val), attrs[0].vals[0].len), "b");
    EXPECT_EQ(c.GetReferralCount(), 0);
}

}  // namespace
