// Add, modify, delete, compare, extended and abandon requests of the LDAP client, compared
// with the messages libldap sends for the same operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ldap_client_codes.h"
#include "net/ldap/messages/ldap_update_requests.h"
#include "support/pki/hex.h"
#include "support/env/libldap_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zelto::test::der_at;
using zelto::test::libldap_message;
using zelto::test::to_hex;
namespace ldap = zelto::ldap;

// The tree is sized first and then written into a buffer of exactly that size. A failed write
// gives an empty string, which never matches a real reference.
std::string der_hex(TASN1& t) {
    long size = 0;
    t.SizeTree(&size, ASN1_END);
    Bytes out(static_cast<size_t>(size));
    if (t.WriteTree(out.data(), ASN1_END) != ASN1_OK) return {};
    return to_hex(out);
}
std::string theirs_hex(const Bytes& message) { return to_hex(der_at(message, {})); }

// Values in libldap's form for the reference side.
struct Mod {
    int op;
    std::string type;
    std::vector<std::string> values;
};
// This holds libldap's view of the modifications and must stay in place, because every pointer it
// keeps points into its own vectors, so a copy would point into the original. src holds the texts
// that vals points into.
struct Mods {
    std::vector<Mod> src; // the texts the records point into
    std::vector<berval> vals;
    std::vector<std::vector<berval*>> ptrs;
    std::vector<LDAPMod> mods;
    std::vector<LDAPMod*> list;
    explicit Mods(const std::vector<Mod>& given) : src(given) {
        const std::vector<Mod>& in = src;
        size_t total = 0;
        for (const Mod& m : in) total += m.values.size();
        // Reserving up front keeps vals from reallocating during push_back, which would leave the
        // berval pointers already stored in ptrs dangling.
        vals.reserve(total);
        for (const Mod& m : in) {
            std::vector<berval*> p;
            for (const std::string& v : m.values) {
                vals.push_back({static_cast<ber_len_t>(v.size()), const_cast<char*>(v.data())});
                p.push_back(&vals.back());
            }
            // Each value list ends with a null pointer, as LDAPMod requires.
            p.push_back(nullptr);
            ptrs.push_back(p);
        }
        for (size_t i = 0; i < in.size(); ++i) {
            LDAPMod m{};
            // LDAP_MOD_BVALUES tells libldap that the values are bervals rather than C strings.
            m.mod_op = in[i].op | LDAP_MOD_BVALUES;
            m.mod_type = const_cast<char*>(in[i].type.c_str());
            // A list holding only its terminator means "no values", which is how a delete of the
            // whole attribute is written.
            m.mod_bvalues = ptrs[i].size() > 1 ? ptrs[i].data() : nullptr;
            mods.push_back(m);
        }
        // The addresses are taken only after mods is complete, so no later push_back can move
        // them.
        for (LDAPMod& m : mods) list.push_back(&m);
        list.push_back(nullptr);
    }
};

// The value pair is only a pointer and a length, so the string must outlive the record.
ATTR_VAL val(const char* s, long len) { return {reinterpret_cast<unsigned char*>(const_cast<char*>(s)), len}; }

TEST(LdapUpdateRequests, AddMatchesLibldapWithLocalTextInUtf8) {
    // cn in Windows-1251 ("Иван") goes as UTF-8; a zero byte ends a text value, and its
    // length bounds it; a binary value goes unchanged.
    ATTR_VAL cn[] = {val("\xC8\xE2\xE0\xED", 4), val("Ab\0cd", 5), val("Abcdef", 2), {}};
    ATTR_VAL cert[] = {val("\x30\x00\x01", 3), {}};
    ATTR_VAL oc[] = {val("person", 6), val("top", 3), {}};
    ATTR attrs[] = {{const_cast<char*>("cn"), 3, cn, 0},
                    {const_cast<char*>("userCertificate;binary"), 1, cert, 0},
                    {const_cast<char*>("objectClass"), 2, oc, 0}};
    TASN1 request(0x30);
    ASSERT_EQ(ldap::build_add_request(request, 1, "cn=Ivan,o=Org", attrs, 3), 0);
    // "Ab\0cd" with length 5 and "Abcdef" with length 2 both arrive as "Ab". C8 E2 E0 ED in
    // Windows-1251 becomes D0 98 D0 B2 D0 B0 D0 BD.
    const Mods mods({{0, "cn", {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "Ab", "Ab"}},
                     {0, "userCertificate;binary", {std::string("\x30\x00\x01", 3)}},
                     {0, "objectClass", {"person", "top"}}});
    const Bytes theirs = libldap_message([&](LDAP* ld) {
        int id = 0;
        return ldap_add_ext(ld, "cn=Ivan,o=Org", const_cast<LDAPMod**>(mods.list.data()), nullptr, nullptr, &id);
    });
    EXPECT_EQ(der_hex(request), theirs_hex(theirs));
}

TEST(LdapUpdateRequests, ModifyMatchesLibldap) {
    ATTR_VAL mail[] = {val("a@x.kz", 6), {}};
    ATTR_VAL sn[] = {val("\xCF\xE5\xF2\xF0\xEE\xE2", 6), {}}; // "Петров" in Windows-1251
    // The last field selects the operation: 0, 1 and 2 correspond to LDAP_MOD_ADD, LDAP_MOD_DELETE
    // and LDAP_MOD_REPLACE below. description has no values and is deleted whole.
    ATTR attrs[] = {{const_cast<char*>("mail"), 1, mail, 0},
                    {const_cast<char*>("description"), 0, nullptr, 1},
                    {const_cast<char*>("sn"), 1, sn, 2}};
    TASN1 request(0x30);
    ASSERT_EQ(ldap::build_modify_request(request, 1, "cn=Ivan,o=Org", attrs, 3), 0);
    const Mods mods({{LDAP_MOD_ADD, "mail", {"a@x.kz"}},
                     {LDAP_MOD_DELETE, "description", {}},
                     {LDAP_MOD_REPLACE, "sn", {"\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2"}}});
    const Bytes theirs = libldap_message([&](LDAP* ld) {
        int id = 0;
        return ldap_modify_ext(ld, "cn=Ivan,o=Org", const_cast<LDAPMod**>(mods.list.data()), nullptr, nullptr, &id);
    });
    EXPECT_EQ(der_hex(request), theirs_hex(theirs));
}

TEST(LdapUpdateRequests, DeleteCompareAndExtendedMatchLibldap) {
    TASN1 request(0x30);
    ASSERT_EQ(ldap::build_delete_request(request, 1, "cn=Ivan,o=Org"), 0);
    EXPECT_EQ(der_hex(request), theirs_hex(libldap_message([](LDAP* ld) {
                  int id = 0;
                  return ldap_delete_ext(ld, "cn=Ivan,o=Org", nullptr, nullptr, &id);
              })));

    // Unlike an add, compare sends all three bytes, including the zero in the middle.
    const unsigned char value[] = {'I', 0, 'v'};
    ASSERT_EQ(ldap::build_compare_request(request, 1, "cn=Ivan,o=Org", "uid", value, 3), 0);
    EXPECT_EQ(der_hex(request), theirs_hex(libldap_message([](LDAP* ld) {
                  berval v{3, const_cast<char*>("I\0v")};
                  int id = 0;
                  return ldap_compare_ext(ld, "cn=Ivan,o=Org", "uid", &v, nullptr, nullptr, &id);
              })));

    const char* whoami = "1.3.6.1.4.1.4203.1.11.3";
    // With no value, the extended request carries only its OID, just as libldap's call with a null
    // berval does.
    ASSERT_EQ(ldap::build_extended_request(request, 1, whoami, nullptr, 0), 0);
    EXPECT_EQ(der_hex(request), theirs_hex(libldap_message([&](LDAP* ld) {
                  int id = 0;
                  return ldap_extended_operation(ld, whoami, nullptr, nullptr, nullptr, &id);
              })));
    const unsigned char data[] = {0x30, 0x00};
    ASSERT_EQ(ldap::build_extended_request(request, 1, "1.2.3", data, 2), 0);
    EXPECT_EQ(der_hex(request), theirs_hex(libldap_message([&](LDAP* ld) {
                  berval v{2, const_cast<char*>("\x30\x00")};
                  int id = 0;
                  return ldap_extended_operation(ld, "1.2.3", &v, nullptr, nullptr, &id);
              })));
}

TEST(LdapUpdateRequests, AbandonCarriesTheNextIdAndTheAbandonedOne) {
    // 02 01 06 is message id 6, and 50 01 05 is the abandon request, application tag 16 primitive,
    // naming id 5.
    EXPECT_EQ(to_hex(ldap::abandon_message(6, 5)), "300602010650" "0105");
    // 128 needs 02 02 00 80 so it is not read as negative, while 127 fits in 7f; the sequence
    // length therefore grows to 07.
    EXPECT_EQ(to_hex(ldap::abandon_message(128, 127)), "30070202008050017f");
}

TEST(LdapUpdateRequests, RefusedArguments) {
    ATTR_VAL one[] = {val("x", 1), {}};
    ATTR_VAL zero[] = {val("x", 0), {}};
    ATTR_VAL null[] = {{nullptr, 1}, {}};
    ATTR good{const_cast<char*>("cn"), 1, one, 0};
    struct Row {
        const char* name;
        ATTR record;
        const char* dn;
        int rc;
    } rows[] = {
        {"empty DN", good, "", LDAPC_ERR_DN_EMPTY},
        {"NULL DN", good, nullptr, LDAPC_ERR_DN_EMPTY},
        {"empty type", {const_cast<char*>(""), 1, one, 0}, "cn=x", LDAPC_ERR_ATTR_NAME_EMPTY},
        {"NULL type", {nullptr, 1, one, 0}, "cn=x", LDAPC_ERR_ATTR_NAME_EMPTY},
        {"value of length 0", {const_cast<char*>("cn"), 1, zero, 0}, "cn=x", LDAPC_ERR_ATTR_VALUE_EMPTY},
        {"NULL value", {const_cast<char*>("sn"), 1, null, 0}, "cn=x", LDAPC_ERR_ATTR_VALUE_EMPTY},
        {"values missing", {const_cast<char*>("sn"), 1, nullptr, 0}, "cn=x", LDAPC_ERR_ATTR_VALUE_EMPTY},
    };
    // Each row pairs a good record with a bad one, so the failure happens after the good record
    // was already processed.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TASN1 request(0x30);
        ATTR records[] = {good, r.record};
        EXPECT_EQ(ldap::build_add_request(request, 1, r.dn, records, 2), r.rc);
        // count starts at -1 so that a call which does not set it cannot pass. Zero children shows
        // the half-built add was cleared.
        int count = -1;
        request.InfoNode(nullptr, &count, nullptr, nullptr, ASN1_END);
        EXPECT_EQ(count, 0); // nothing is left to send
        // Modify reuses the cleared tree and must report the same code as add for the same inputs.
        EXPECT_EQ(ldap::build_modify_request(request, 1, r.dn, records, 2), r.rc);
    }
    TASN1 request(0x30);
    const unsigned char v[] = {'x'};
    // An empty DN alone is enough to refuse a delete.
    EXPECT_EQ(ldap::build_delete_request(request, 1, ""), LDAPC_ERR_DN_EMPTY);
    // Compare checks the attribute, then the value, then the DN.
    EXPECT_EQ(ldap::build_compare_request(request, 1, "", "", nullptr, 0), LDAPC_ERR_ATTR_NAME_EMPTY);
    EXPECT_EQ(ldap::build_compare_request(request, 1, "", "cn", v, 0), LDAPC_ERR_ATTR_VALUE_EMPTY);
    EXPECT_EQ(ldap::build_compare_request(request, 1, "", "cn", v, 1), LDAPC_ERR_DN_EMPTY);
    // An empty or null OID is refused even when a value is given.
    EXPECT_EQ(ldap::build_extended_request(request, 1, "", v, 1), LDAPC_ERR_OID_EMPTY);
    EXPECT_EQ(ldap::build_extended_request(request, 1, nullptr, v, 1), LDAPC_ERR_OID_EMPTY);
}

}  // namespace

namespace {

// An element that cannot be encoded inside another one (memory ran out while its content
// was written) fails the whole message; the message never goes out with that part missing.
TEST(LdapRequestEncoding, APartThatFailsFailsTheWholeMessage) {
    using zelto::ldap::Der;
    using zelto::ldap::encoded;
    // failing throws as memory running out would, from inside the innermost element, two levels
    // below the message.
    const auto failing = [](Der&) { throw std::bad_alloc(); };
    const Der whole = encoded(0x30, [&](Der& m) {
        zelto::ldap::put_integer(m, 0x02, 7);
        const Der part = encoded(0x68, [&](Der& c) {
            const Der inner = encoded(0x30, failing);
            c.insert(c.end(), inner.begin(), inner.end());
        });
        m.insert(m.end(), part.begin(), part.end());
    });
    // If the failure did not reach the outer levels, whole would hold the id and a 68 element with
    // empty content.
    EXPECT_TRUE(whole.empty()) << to_hex(whole);
    // The same element alone is simply empty, and the next message encodes again.
    EXPECT_TRUE(encoded(0x30, failing).empty());
    // 30 03 02 01 07 is message id 7 in a SEQUENCE, so a failed encoding leaves nothing that
    // spoils the next one.
    EXPECT_EQ(to_hex(encoded(0x30, [](Der& m) { zelto::ldap::put_integer(m, 0x02, 7); })), "3003020107");
}

}  // namespace
