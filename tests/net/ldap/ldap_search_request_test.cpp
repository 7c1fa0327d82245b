// Search requests of the LDAP client, compared with the messages libldap sends for the same
// search, and their re-issue under a new message id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ldap_client_codes.h"
#include "ldap_filter.h"
#include "net/ldap/messages/ldap_search_request.h"
#include "support/pki/hex.h"
#include "support/env/libldap_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zelto::test::to_hex;
namespace ldap = zelto::ldap;

Bytes der_of(TASN1& t) {
    long size = 0;
    t.SizeTree(&size, ASN1_END);
    Bytes out(static_cast<size_t>(size));
    if (t.WriteTree(out.data(), ASN1_END) != ASN1_OK) return {};
    return out;
}

// split_attributes treats comma, semicolon and blank as separators and drops the empty pieces
// between them.
TEST(LdapSearchRequest, AttributeListsSplitAtCommaSemicolonAndBlank) {
    using V = std::vector<std::string>;
    EXPECT_EQ(ldap::split_attributes("cn, sn;mail"), (V{"cn", "sn", "mail"}));
    // ";" separates too, so an attribute option cannot be named.
    EXPECT_EQ(ldap::split_attributes(",; ;userCertificate;binary,,"), (V{"userCertificate", "binary"}));
    // A string of separators alone yields no attribute, just like an empty string or a null
    // pointer.
    EXPECT_EQ(ldap::split_attributes(" ,; "), V{});
    EXPECT_EQ(ldap::split_attributes(""), V{});
    EXPECT_EQ(ldap::split_attributes(nullptr), V{});
}

// The filter is built once as (&(objectClass=*)(cn=Ivan*)). Our side passes its DER and libldap
// gets the same filter as text. A null filter on our side must encode like libldap's
// "(objectClass=*)", and a null attribute list must encode like libldap's empty list.
TEST(LdapSearchRequest, MessagesMatchLibldap) {
    TFILTER f;
    char cn[] = "cn", objectClass[] = "objectClass";
    unsigned char value[] = "Ivan";
    // The length 4 covers all of "Ivan", so the substring filter carries the initial part "Ivan".
    fqueue* both[] = {f.f_Present(objectClass), f.f_SubStrInit(cn, value, 4)};
    fqueue* filter = f.f_and(both, 2);
    ASSERT_NE(filter, nullptr);
    // Both descriptions list their fields in the same order, so each row's values line up one for
    // one. The scopes 0, 2 and 1 are base, subtree and one level.
    struct Row {
        const char* name;
        ldap::SearchParams ours;
        zelto::test::LibldapSearch theirs;
    } rows[] = {
        {"base read, no filter, all attributes", {"cn=CA,o=Org,c=KZ", 0, 0, 0, 0, false, nullptr, nullptr},
         {"cn=CA,o=Org,c=KZ", 0, 0, 0, 0, false, "(objectClass=*)", {}}},
        {"subtree with limits, types only and an attribute list",
         {"o=Org,c=KZ", 2, 3, 500, 30, true, filter->der, "cn, sn;mail"},
         {"o=Org,c=KZ", 2, 3, 500, 30, true, "(&(objectClass=*)(cn=Ivan*))", {"cn", "sn", "mail"}}},
        // Limits whose INTEGER needs a leading zero octet, and an empty base.
        {"one level, large limits", {nullptr, 1, 1, 128, 65535, false, filter->der, "userCertificate;binary"},
         {"", 1, 1, 128, 65535, false, "(&(objectClass=*)(cn=Ivan*))", {"userCertificate", "binary"}}},
    };
    // 128 is 0x80 and 65535 is 0xFFFF. As INTEGERs they become 02 02 00 80 and 02 03 00 FF FF,
    // because without the zero octet the high bit would make them negative.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TASN1 request(0x30);
        ASSERT_EQ(ldap::build_search_request(request, 1, r.ours), 0);
        const Bytes theirs = zelto::test::der_at(zelto::test::libldap_search_message(r.theirs), {});
        // If this check were missing, an empty capture and a failed encoding on our side would
        // both print as empty hex and compare equal.
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(to_hex(der_of(request)), to_hex(theirs));
    }
}

TEST(LdapSearchRequest, RefusesAFilterThatIsNotOneElement) {
    TASN1 request(0x30);
    const unsigned char bad[][8] = {
        {0xA0, 0x05, 0x87, 0x02, 'c', 'n', 0, 0}, // the and claims more than its present filter
        {0xA0, 0x80, 0x87, 0x02, 'c', 'n', 0, 0}, // indefinite length
        {0x87, 0x85, 0x01, 0x00, 0x00, 0x00, 0, 0}, // a five-octet length field
    };
    // The same request tree is reused for every bad filter. Only the first four bytes are printed,
    // which is enough to tell the cases apart.
    for (const auto& b : bad) {
        ldap::SearchParams p{"", 0, 0, 0, 0, false, b, nullptr};
        EXPECT_EQ(ldap::build_search_request(request, 1, p), LDAPC_ERR_REQUEST) << to_hex(b, 4);
    }
}

// The request is saved with id 7 and reissued with id 300. 300 is 0x012C, so the id grows from 02
// 01 07 to 02 02 01 2C and every enclosing length must grow too; comparing against a fresh build
// with id 300 checks that.
TEST(LdapSearchRequest, ReissueKeepsTheSearchUnderANewId) {
    TASN1 request(0x30);
    ldap::SearchParams p{"o=Org", 2, 0, 0, 0, false, nullptr, "cn,sn"};
    ASSERT_EQ(ldap::build_search_request(request, 7, p), 0);
    const Bytes saved = der_of(request);

    // A null attribute list keeps the list saved in the message, here "cn,sn".
    ASSERT_EQ(ldap::reissue_search_request(request, saved.data(), static_cast<long>(saved.size()), 300, nullptr), 0);
    TASN1 expected(0x30);
    ASSERT_EQ(ldap::build_search_request(expected, 300, p), 0);
    EXPECT_EQ(to_hex(der_of(request)), to_hex(der_of(expected)));

    // This reissue starts again from the saved id 7 bytes. A non-null list replaces the saved one,
    // so the result must equal a fresh build with "mail".
    ASSERT_EQ(ldap::reissue_search_request(request, saved.data(), static_cast<long>(saved.size()), 8, "mail"), 0);
    p.attrs = "mail";
    ASSERT_EQ(ldap::build_search_request(expected, 8, p), 0);
    EXPECT_EQ(to_hex(der_of(request)), to_hex(der_of(expected)));

    // Anything but a search request message is refused.
    const Bytes notSearch = {0x30, 0x05, 0x02, 0x01, 0x01, 0x42, 0x00};
    // The message has id 1 and tag 0x42, an unbind request, so its protocol operation is not a
    // search.
    EXPECT_EQ(ldap::reissue_search_request(request, notSearch.data(), 7, 2, nullptr), LDAPC_ERR_REQUEST);
    // One byte short truncates the saved message. A null buffer is refused whatever length is
    // given.
    EXPECT_EQ(ldap::reissue_search_request(request, saved.data(), static_cast<long>(saved.size()) - 1, 2, nullptr),
              LDAPC_ERR_REQUEST);
    EXPECT_EQ(ldap::reissue_search_request(request, nullptr, 5, 2, nullptr), LDAPC_ERR_REQUEST);
}

}  // namespace
