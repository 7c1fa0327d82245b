// Search entries, references, paged-results control values and extended responses as the
// LDAP client reads them from its response trees.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <ldap.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ldap_client_codes.h"
#include "net/ldap/messages/ldap_response_parts.h"
#include "support/fuzz/corpus_replay.h"
#include "support/pki/der_build.h"
#include "support/pki/hex.h"
#include "support/env/libldap_capture.h"
#include "support/properties/ldap_response_fuzz_properties.h"
#include "support/pki/pki_fixtures.h"

namespace {

using zelto::test::Bytes;
using zelto::test::cat;
using zelto::test::text;
using zelto::test::tlv;
using zelto::test::to_hex;
namespace ldap = zelto::ldap;

// Wraps an operation in the outer SEQUENCE with message ID 5 (INTEGER 0x02) ahead of it. The tests
// below use opTag 0x64 for a search entry, 0x73 for a search reference and 0x78 for an extended
// response.
Bytes message(uint8_t opTag, const Bytes& content) { return tlv(0x30, cat({tlv(0x02, {0x05}), tlv(opTag, content)})); }
// Builds a SEQUENCE of the type as an OCTET STRING and a SET (0x31) of one OCTET STRING per value,
// in the order given. An empty list gives an empty SET, which the reader reports as nvals 0.
Bytes attribute(const std::string& type, const std::vector<std::string>& values) {
    Bytes set;
    for (const std::string& v : values) set = cat({set, tlv(0x04, text(v))});
    return tlv(0x30, cat({tlv(0x04, text(type)), tlv(0x31, set)}));
}
// Puts the DN OCTET STRING and one SEQUENCE holding all the prebuilt attributes into a
// search-entry message with tag 0x64.
Bytes entry(const std::string& dn, const std::vector<Bytes>& attributes) {
    Bytes all;
    for (const Bytes& a : attributes) all = cat({all, a});
    return message(0x64, cat({tlv(0x04, text(dn)), tlv(0x30, all)}));
}

// Checks the bytes and reads them into a tree rooted at SEQUENCE 0x30. A failure in either step is
// recorded, but the constructor still returns, so the test goes on with whatever tree was read.
struct Tree {
    TASN1 t{0x30};
    explicit Tree(const Bytes& b) {
        EXPECT_EQ(t.CheckTree(const_cast<uint8_t*>(b.data()), static_cast<long>(b.size())), 0);
        EXPECT_EQ(t.ReadTreeLen(b.data(), static_cast<long>(b.size()), ASN1_END), 0);
    }
};

// Copies exactly len bytes, so values with an embedded zero byte compare whole instead of stopping
// at the zero.
std::string value_of(const ATTR_VAL& v) { return std::string(reinterpret_cast<char*>(v.val), v.len); }

TEST(LdapResponseParts, EntryAttributesWithLocalTextConverted) {
    const std::string ivanUtf8 = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"; // "Иван"
    Tree tree(entry("cn=" + ivanUtf8 + ",o=Org",
                    {attribute("cn", {ivanUtf8, "Ivan"}), attribute("mail", {ivanUtf8}), attribute("objectClass", {}),
                     attribute("displayName", {std::string("a\0\xD0\x98", 4)}), attribute("CN", {ivanUtf8})}));
    ATTR* attrs = nullptr;
    int count = 0;
    unsigned char* dn = nullptr;
    long dnLen = 0;
    // Fills a heap array of attributes with its count, plus a DN pointer and length. The count
    // includes the empty objectClass attribute.
    ASSERT_EQ(ldap::read_search_entry(tree.t, &attrs, &count, &dn, &dnLen), 0);
    ASSERT_EQ(count, 5);
    // The DN stays UTF-8: the client converts it with the rest of its last-DN handling.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dn), dnLen), "cn=" + ivanUtf8 + ",o=Org");
    EXPECT_STREQ(attrs[0].type, "cn");
    ASSERT_EQ(attrs[0].nvals, 2);
    EXPECT_EQ(to_hex(attrs[0].vals[0].val, attrs[0].vals[0].len), "c8e2e0ed"); // Windows-1251
    EXPECT_EQ(value_of(attrs[0].vals[1]), "Ivan");
    // Each value array has one entry past nvals whose val is null, so code can walk it without the
    // count.
    EXPECT_EQ(attrs[0].vals[2].val, nullptr);
    EXPECT_EQ(value_of(attrs[1].vals[0]), ivanUtf8); // mail is not text of the local code page
    EXPECT_EQ(attrs[2].nvals, 0);
    EXPECT_EQ(attrs[2].vals, nullptr);
    EXPECT_EQ(value_of(attrs[3].vals[0]), std::string("a\0\xD0\x98", 4)); // a zero byte: left alone
    EXPECT_EQ(value_of(attrs[4].vals[0]), ivanUtf8);                      // types compare with case
    // The attribute array ends the same way: the entry after the last one has a null type.
    EXPECT_EQ(attrs[5].type, nullptr);
    // The caller frees the array, using the count that the read returned.
    ldap::free_attrs(attrs, count);

    // An empty attribute SEQUENCE gives count 0 and a null array, not an empty allocation.
    Tree bare(entry("cn=x", {}));
    ASSERT_EQ(ldap::read_search_entry(bare.t, &attrs, &count, &dn, &dnLen), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(attrs, nullptr);
}

// Each row breaks one structural rule of a search entry, and every one must be reported as a
// response format error.
TEST(LdapResponseParts, MalformedEntries) {
    const Bytes good = attribute("cn", {"x"});
    const std::vector<std::pair<const char*, Bytes>> rows = {
        {"objectName is not an OCTET STRING", message(0x64, cat({tlv(0x0C, text("cn=x")), tlv(0x30, good)}))},
        {"attributes are a SET", message(0x64, cat({tlv(0x04, text("cn=x")), tlv(0x31, good)}))},
        {"attributes missing", message(0x64, tlv(0x04, text("cn=x")))},
        {"attribute of three elements",
         entry("cn=x", {good, tlv(0x30, cat({tlv(0x04, text("sn")), tlv(0x31, {}), tlv(0x04, {})}))})},
        {"type is not an OCTET STRING", entry("cn=x", {tlv(0x30, cat({tlv(0x02, {1}), tlv(0x31, {})}))})},
        {"values are a SEQUENCE", entry("cn=x", {tlv(0x30, cat({tlv(0x04, text("sn")), tlv(0x30, {})}))})},
        {"a value is an INTEGER", entry("cn=x", {tlv(0x30, cat({tlv(0x04, text("sn")), tlv(0x31, tlv(0x02, {1}))}))})},
    };
    for (const auto& [name, bytes] : rows) {
        SCOPED_TRACE(name);
        Tree tree(bytes);
        // The outputs start at 1 and 9, so the expectations below prove that a failed read resets
        // them to null and 0 rather than leaving them untouched.
        ATTR* attrs = reinterpret_cast<ATTR*>(1);
        int count = 9;
        unsigned char* dn = nullptr;
        long dnLen = 0;
        EXPECT_EQ(ldap::read_search_entry(tree.t, &attrs, &count, &dn, &dnLen), LDAPC_ERR_RESPONSE_FORMAT);
        EXPECT_EQ(attrs, nullptr);
        EXPECT_EQ(count, 0);
    }
}

TEST(LdapResponseParts, ReferenceUris) {
    auto reference = [](const std::vector<std::string>& uris) {
        Bytes all;
        for (const std::string& u : uris) all = cat({all, tlv(0x04, text(u))});
        return message(0x73, all);
    };
    // The caller's array has 16 slots, and that capacity is passed to each read.
    char* uris[16] = {};
    int count = -1;
    {
        // 259 characters is the longest URI accepted; the loop at the end shows that 260 is
        // refused.
        Tree tree(reference({"ldap://a/o=X", std::string(259, 'u')}));
        ASSERT_EQ(ldap::read_search_reference(tree.t, uris, 16, &count), 0);
        ASSERT_EQ(count, 2);
        EXPECT_STREQ(uris[0], "ldap://a/o=X");
        EXPECT_EQ(std::strlen(uris[1]), 259u);
    }
    {
        std::vector<std::string> many;
        for (int i = 0; i < 17; ++i) many.push_back("ldap://h" + std::to_string(i));
        Tree tree(reference(many));
        // 17 URIs into 16 slots still succeeds: the count stops at 16 and the seventeenth URI is
        // dropped, not treated as an error.
        ASSERT_EQ(ldap::read_search_reference(tree.t, uris, 16, &count), 0);
        EXPECT_EQ(count, 16);
        EXPECT_STREQ(uris[15], "ldap://h15");
    }
    // One empty or overlong URI makes the whole reference malformed, even when the URI before it
    // is good.
    for (const std::string& bad : {std::string(), std::string(260, 'u')}) {
        Tree tree(reference({"ldap://a", bad}));
        EXPECT_EQ(ldap::read_search_reference(tree.t, uris, 16, &count), LDAPC_ERR_RESPONSE_FORMAT);
    }
}

// libldap's own encoder and reader of the control value serve as the reference.
TEST(LdapResponseParts, PagedControlValueMatchesLibldap) {
    LDAP* ld = nullptr;
    // ldap_initialize only records the URI in the handle, so port 1 is never contacted; the handle
    // is needed only for encoding.
    ASSERT_EQ(ldap_initialize(&ld, "ldap://127.0.0.1:1"), LDAP_SUCCESS);
    const std::vector<std::pair<int, std::string>> rows = {
        {500, ""}, {1, std::string("cookie\x00\xFF", 8)}, {128, std::string(300, 'c')}};
    for (const auto& [size, cookieText] : rows) {
        SCOPED_TRACE(size);
        berval cookie{static_cast<ber_len_t>(cookieText.size()), const_cast<char*>(cookieText.data())};
        berval value{};
        ASSERT_EQ(ldap_create_page_control_value(ld, size, &cookie, &value), LDAP_SUCCESS);
        const Bytes theirs(value.bv_val, value.bv_val + value.bv_len);
        // libldap's buffer is copied into theirs first, so it can be freed right away.
        ber_memfree(value.bv_val);
        const auto* c = reinterpret_cast<const unsigned char*>(cookieText.data());
        const Bytes ours = ldap::paged_control_value(size, c, static_cast<long>(cookieText.size()));
        // Compared as hex, so a mismatch prints both encodings.
        EXPECT_EQ(to_hex(ours), to_hex(zelto::test::der_at(theirs, {})));

        int readSize = -1;
        unsigned char* readCookie = nullptr;
        long readLen = -1;
        ASSERT_EQ(ldap::read_paged_control_value(theirs.data(), static_cast<long>(theirs.size()), &readSize,
                                                 &readCookie, &readLen),
                  0);
        EXPECT_EQ(readSize, size);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(readCookie), readLen), cookieText);
        // An empty cookie comes back as a null pointer and a non-empty one as a heap copy, which
        // the caller releases with free.
        EXPECT_EQ(readCookie == nullptr, cookieText.empty());
        std::free(readCookie);
    }
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    dlerror(); // the message of a failed dlopen during libldap's set-up
    dlerror();

    // The single byte 0xFF is the INTEGER -1. The empty input has no element at all.
    const std::vector<Bytes> bad = {
        tlv(0x30, tlv(0x02, {0x05})),                                  // no cookie
        tlv(0x30, cat({tlv(0x02, {0xFF}), tlv(0x04, {})})),            // a negative size
        tlv(0x30, cat({tlv(0x04, {}), tlv(0x02, {0x05})})),            // swapped
        cat({tlv(0x30, cat({tlv(0x02, {0x05}), tlv(0x04, {})})), {0}}), // a byte after the value
        {},
    };
    for (const Bytes& b : bad) {
        int s = 0;
        unsigned char* ck = nullptr;
        long n = 0;
        EXPECT_EQ(ldap::read_paged_control_value(b.data(), static_cast<long>(b.size()), &s, &ck, &n),
                  LDAPC_ERR_RESPONSE_FORMAT)
            << to_hex(b);
        // A failed read leaves the cookie null, so the caller has nothing to free.
        EXPECT_EQ(ck, nullptr);
    }
}

TEST(LdapResponseParts, ExtendedResponseNameAndValue) {
    // The LDAPResult fields: resultCode ENUMERATED 0, then an empty matchedDN and an empty
    // diagnostic message.
    const Bytes result = cat({tlv(0x0A, {0}), tlv(0x04, {}), tlv(0x04, {})});
    const std::string oid = "1.3.6.1.4.1.4203.1.11.3";
    struct Row {
        const char* name;
        Bytes extra;
        int rc;
        std::string outName, outValue;
    } rows[] = {
        {"result only", {}, 0, "", ""},
        {"value", tlv(0x8B, text("dn:cn=admin")), 0, "", "dn:cn=admin"},
        {"name", tlv(0x8A, text(oid)), 0, oid, ""},
        {"name and value", cat({tlv(0x8A, text(oid)), tlv(0x8B, text("u:x"))}), 0, oid, "u:x"},
        {"a referral", tlv(0xA3, tlv(0x04, text("ldap://x"))), LDAPC_ERR_EXTENSION, "", ""},
        {"three extra elements", cat({tlv(0x8A, {}), tlv(0x8B, {}), tlv(0x8B, {})}), LDAPC_ERR_EXTENSION, "", ""},
        {"longest name", tlv(0x8A, text(std::string(LDAP_EXT_NAME_SIZE - 1, '1'))), 0,
         std::string(LDAP_EXT_NAME_SIZE - 1, '1'), ""},
        {"name too long", tlv(0x8A, text(std::string(LDAP_EXT_NAME_SIZE, '1'))), LDAPC_ERR_EXTENSION, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Tree tree(message(0x78, cat({result, r.extra})));
        // The buffer is one byte larger than LDAP_EXT_NAME_SIZE and filled with '@'. The last byte
        // must stay '@' in every row, which proves the reader never writes past LDAP_EXT_NAME_SIZE
        // bytes, even when it fails.
        char name[LDAP_EXT_NAME_SIZE + 1];
        std::memset(name, '@', sizeof name);
        unsigned char* value = nullptr;
        long len = -1;
        EXPECT_EQ(ldap::read_extended_response(tree.t, name, &value, &len), r.rc);
        EXPECT_EQ(name[LDAP_EXT_NAME_SIZE], '@');
        if (r.rc == 0) {
            // With no name element the name comes back as an empty string. With a name of
            // LDAP_EXT_NAME_SIZE - 1 characters, its terminator just fits.
            EXPECT_EQ(std::string(name), r.outName);
            // A null value pointer is counted as an empty value.
            EXPECT_EQ(value ? std::string(reinterpret_cast<char*>(value), len) : std::string(), r.outValue);
        }
    }
}

TEST(LdapResponseParts, FuzzCorpusKeepsItsProperties) {
    // Replays every saved input of the ldap_response corpus and checks each one against the
    // properties the response readers must keep.
    zelto::test::replay_corpus("ldap_response", zelto::test::ldap_response_properties);
}

}  // namespace
