// DN parser, printers, pattern match and glob.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dn_info.h"
#include "foundation/dn/dn_record.h"

namespace {

using zelto::dn::DnRecord;

// Copies the values in stored order so a whole record compares against one vector.
std::vector<std::string> values_of(const _DN_INFO& r) {
    std::vector<std::string> v;
    for (int i = 0; i < r.count; ++i) v.emplace_back(r.value[i]);
    return v;
}

// whole selects dns2rdn, which also prints the '+' sub-parts that dns2dn leaves out, as the
// multi-valued test shows.
std::string print(const _DN_INFO* r, bool whole) {
    std::string buf(512, '\0');
    const char* p = whole ? dns2rdn(r, &buf[0], buf.size()) : dns2dn(r, &buf[0], buf.size());
    return p ? std::string(p) : std::string("<null>");
}

// types lists one code per stored part in stored order; store is the value of a "t" part, or null
// when there is none.
struct ParseCase {
    const char* text;
    int rc;
    const char* types;
    std::vector<std::string> values;
    const char* store;
};

TEST(DnInfo, ParsesEveryDialect) {
    // Slash, semicolon, comma and mixed separators all parse to the same parts; an unknown "XX"
    // part is skipped; a missing name or a blank value gives 4 and text without '=' gives 3.
    const ParseCase cases[] = {
        {"/C=KZ/O=Org/CN=Ivan", 0, "con", {"KZ", "Org", "Ivan"}, nullptr},
        {"C=KZ;O=Org;CN=Ivan", 0, "con", {"KZ", "Org", "Ivan"}, nullptr},
        {"CN=Ivan, O=Org, C=KZ", 0, "con", {"KZ", "Org", "Ivan"}, nullptr},
        {"CN=Ivan;O=Org,C=KZ;", 0, "con", {"KZ", "Org", "Ivan"}, nullptr},
        {"O=Org,CN=Ivan", 0, "no", {"Ivan", "Org"}, nullptr},
        {"CN=Smith\\, John,C=KZ", 0, "cn", {"KZ", "Smith, John"}, nullptr},
        {"CN=Smith, John,C=KZ", 0, "cn", {"KZ", "Smith, John"}, nullptr},
        {"CN=Ivan,t=store1,C=KZ", 0, "cn", {"KZ", "Ivan"}, "store1"},
        {"CN=Ivan,XX=1,C=KZ", 0, "cn", {"KZ", "Ivan"}, nullptr},
        {"CN=Ivan,=1", 4, nullptr, {}, nullptr},
        {"CN=Ivan,O=  ", 4, nullptr, {}, nullptr},
        {"Ivan", 3, nullptr, {}, nullptr},
        {"", 0, "", {}, nullptr},
        {"  CN = a\\20b\\41 ,  c = KZ ", 0, "cn", {"KZ", "a bA"}, nullptr},
        {"CN=a\\qb\\", 0, "n", {"a\\qb\\"}, nullptr},   // unknown escapes stay
        {"CN=a\\,", 0, "n", {"a,"}, nullptr},           // an escaped trailing separator stays
        {"CN=a\\ ", 0, "n", {"a "}, nullptr},           // so does an escaped trailing blank
        {"CN=x\\zz\\4", 0, "n", {"x\\zz\\4"}, nullptr}, // invalid hex pairs stay
        {"C=KZ;CN=Ivan", 0, "nc", {"Ivan", "KZ"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DnRecord r;
        ASSERT_EQ(dn_info(c.text, r.get()), c.rc);
        // A failed parse leaves nothing defined to check.
        if (c.rc != 0) continue;
        EXPECT_STREQ(r->type, c.types);
        EXPECT_EQ(values_of(*r), c.values);
        if (c.store) EXPECT_STREQ(r->store, c.store);
        else EXPECT_EQ(r->store, nullptr);
    }
}

TEST(DnInfo, PartLimits) {
    std::string dn;
    // Thirty-three OU parts, one more than the parser accepts; cutting off the last one gives
    // exactly 32, which parses.
    for (int i = 0; i < 33; ++i) dn += (i ? ",OU=u" : "OU=u") + std::to_string(i);
    DnRecord r33;
    EXPECT_EQ(dn_info(dn.c_str(), r33.get()), DN_PARSE_TOO_MANY_PARTS);

    std::string dn32 = dn.substr(0, dn.rfind(','));
    DnRecord r32;
    ASSERT_EQ(dn_info(dn32.c_str(), r32.get()), 0);
    EXPECT_EQ(r32->count, 32);
    EXPECT_EQ(std::string(r32->value[0]), "u31");  // no country: reversed

    // Thousands of separators and a 5000-character value: no overflow, the Part's codes.
    std::string many(5000, ';');
    many = "CN=a" + many + "O=b";
    DnRecord rm;
    EXPECT_EQ(dn_info(many.c_str(), rm.get()), 0);  // trailing-free empty pieces glue on
    std::string seps;
    // 300 non-empty parts are again over the limit, unlike the thousands of empty pieces above.
    for (int i = 0; i < 300; ++i) seps += "O=x;";
    DnRecord rs;
    EXPECT_EQ(dn_info(seps.c_str(), rs.get()), DN_PARSE_TOO_MANY_PARTS);
    std::string big = "CN=" + std::string(5000, 'v');
    DnRecord rb;
    // A 5000-character value is kept whole, with no fixed-size truncation.
    ASSERT_EQ(dn_info(big.c_str(), rb.get()), 0);
    EXPECT_EQ(std::strlen(rb->value[0]), 5000u);
    // A null record is reported by its own code, not by a crash.
    EXPECT_EQ(dn_info("x", nullptr), DN_PARSE_NULL_RECORD);
}

TEST(DnInfo, CertificateVocabularyAndMultiValuedParts) {
    DnRecord r;
    // The serial number joined by '+' goes into a sub-record hung on the CN part, index 2 in
    // root-first "con".
    ASSERT_EQ(dn_info_ex("CN=Ivan+SERIALNUMBER=IIN1,O=Org,C=KZ", r.get()), 0);
    EXPECT_STREQ(r->type, "con");
    EXPECT_STREQ(r->value[2], "Ivan");
    ASSERT_NE(r->ext[2], nullptr);
    EXPECT_STREQ(r->ext[2]->type, "bn");
    EXPECT_STREQ(r->ext[2]->store, DN_EXT_STORE);
    EXPECT_EQ(print(r.get(), false), "CN=Ivan,O=Org,C=KZ");
    EXPECT_EQ(print(r.get(), true), "CN=Ivan+SERIALNUMBER=IIN1,O=Org,C=KZ");
    // The size functions count characters without the terminator, matching each printer's length.
    EXPECT_EQ(dns2dn_size(r.get()), std::string("CN=Ivan,O=Org,C=KZ").size());
    EXPECT_EQ(dns2rdn_size(r.get()), std::string("CN=Ivan+SERIALNUMBER=IIN1,O=Org,C=KZ").size());

    DnRecord a;
    // The OID form is read as CN, EMAIL as 'e' and S as 'st'; parts keep their input order here,
    // as "sen" shows.
    ASSERT_EQ(dn_info_ex("2.5.4.3=Ivan,EMAIL=a@b,S=Almaty,t=x", a.get()), 0);
    EXPECT_STREQ(a->type, "sen");
    EXPECT_STREQ(a->store, DN_EXT_STORE);  // a "t" part's value is dropped
    EXPECT_EQ(print(a.get(), false), "CN=Ivan,E=a@b,ST=Almaty");

    // A sub-record is always named by the certificate vocabulary.
    DnRecord l;
    ASSERT_EQ(dn_info("CN=Ivan+SERIALNUMBER=IIN1,O=Org,C=KZ", l.get()), 0);
    EXPECT_EQ(print(l.get(), true), "CN=Ivan+SERIALNUMBER=IIN1,o=Org,c=KZ");
    // A failing inner parse ends the whole parse with its code.
    DnRecord f;
    EXPECT_EQ(dn_info("CN=a+=b,C=KZ", f.get()), DN_PARSE_EMPTY_PART);
}

// Printing uses lower-case LDAP names and ',' with no blanks, whatever the input spelling.
TEST(DnInfo, PrintersAndAccessors) {
    DnRecord r;
    ASSERT_EQ(dn_info("CN=Ivan, O=Org, C=KZ", r.get()), 0);
    EXPECT_EQ(print(r.get(), false), "cn=Ivan,o=Org,c=KZ");
    // Eighteen characters need 19 octets with the terminator.
    EXPECT_EQ(dns2dn_size(r.get()), 18u);
    char small[18];
    EXPECT_EQ(dns2dn(r.get(), small, sizeof small), nullptr);  // one octet short
    EXPECT_STREQ(small, "");
    char exact[19];
    EXPECT_STREQ(dns2dn(r.get(), exact, sizeof exact), "cn=Ivan,o=Org,c=KZ");
    char buf[64];
    EXPECT_STREQ(dns2dn_ex(r.get(), " / ", buf, sizeof buf), "cn=Ivan / o=Org / c=KZ");

    const char *name = nullptr, *value = nullptr;
    // dns2part returns 0 on success, 2 for an index past the last part and 1 for a null record.
    EXPECT_EQ(dns2part(r.get(), 1, &name, &value), 0);
    EXPECT_STREQ(name, "o");
    EXPECT_STREQ(value, "Org");
    EXPECT_EQ(dns2part(r.get(), 3, &name, &value), 2);
    EXPECT_EQ(dns2part(nullptr, 0, &name, &value), 1);
    EXPECT_STREQ(dns2last(r.get()), "Ivan");
    // For this record dns2gn gives the leaf value and dns2sn the next one up.
    EXPECT_STREQ(dns2gn(r.get(), buf, sizeof buf), "Ivan");
    EXPECT_STREQ(dns2sn(r.get(), buf, sizeof buf), "Org");
    EXPECT_STREQ(char2type('u'), "ou");
    EXPECT_STREQ(char2type_ex('b'), "SERIALNUMBER");
    EXPECT_EQ(char2type('e'), nullptr);

    // dn2repair reparses and prints leaf first with the separator given.
    EXPECT_STREQ(dn2repair("/C=KZ/O=Org/CN=Ivan", ";", buf, sizeof buf), "cn=Ivan;o=Org;c=KZ");
    // Values print as stored: the escaped comma comes back bare.
    EXPECT_STREQ(dn2repair("CN=Smith\\, John,C=KZ", ",", buf, sizeof buf), "cn=Smith, John,c=KZ");
    EXPECT_STREQ(dn2cn("C=KZ;O=Org;CN=Ivan", buf, sizeof buf), "Ivan");
    EXPECT_EQ(dn2cn("C=KZ;O=Org", buf, sizeof buf), nullptr);
    EXPECT_STREQ(dn2sn("CN=Ivan", buf, sizeof buf), "Ivan");
    EXPECT_EQ(dn2gn("Ivan", buf, sizeof buf), nullptr);

    // A record named by the certificate vocabulary with a code only the LDAP one has.
    DnRecord odd;
    ASSERT_EQ(dn_info("CN=a,t=$_ext_$,*=b", odd.get()), 0);
    EXPECT_EQ(dns2dn_size(odd.get()), 0u);
    EXPECT_EQ(dns2dn(odd.get(), buf, sizeof buf), nullptr);

    // A record whose count is out of range is never walked.
    _DN_INFO bad = {};
    bad.count = 40;
    EXPECT_EQ(dns2dn_size(&bad), 0u);
    EXPECT_EQ(dns2dn(&bad, buf, sizeof buf), nullptr);
    EXPECT_EQ(dns2last(&bad), nullptr);
}

// Mode 0 needs the whole DN to match, mode 1 a pattern exactly one part shorter, mode 2 any
// shorter root-side tail; mode 3 and an unparseable DN never match, and values match
// case-sensitively.
TEST(DnInfo, PatternMatch) {
    struct Case {
        const char* dn;
        const char* pattern;
        int mode;
        int expect;
    } cases[] = {
        {"CN=Ivan,O=Org,C=KZ", "O=Org,C=KZ", 1, 1},
        {"CN=Ivan,O=Org,C=KZ", "O=Org,C=KZ", 0, 0},
        {"CN=Ivan,O=Org,C=KZ", "O=Org,C=KZ", 2, 1},
        {"CN=Ivan,O=Org,C=KZ", "C=KZ", 1, 0},
        {"CN=Ivan,O=Org,C=KZ", "C=KZ", 2, 1},
        {"CN=Ivan,O=Org,C=KZ", "CN=Iv*,O=Org,C=KZ", 0, 1},
        {"CN=Ivan,O=Org,C=KZ", "CN=iv*,O=Org,C=KZ", 0, 0},
        {"CN=Ivan,O=Org,C=KZ", "OU=Org,C=KZ", 1, 0},
        {"CN=Ivan,O=Org,C=KZ", "*", 0, 1},
        {"CN=Ivan,O=Org,C=KZ", "O=Org,C=KZ", 3, 0},
        {"Ivan", "C=KZ", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dn) + " ~ " + c.pattern + " mode " + std::to_string(c.mode));
        EXPECT_EQ(dn2compare(c.dn, c.pattern, c.mode), c.expect);
    }
    EXPECT_EQ(dn2compare(nullptr, "*", 0), 0);
}

// Both '!' and '^' negate a set, a trailing '-' is literal, an unclosed '[' matches itself and an
// empty "[]" matches nothing.
TEST(DnInfo, ValueGlob) {
    struct Case {
        const char* pattern;
        const char* s;
        int expect;
    } cases[] = {
        {"[!a-c]x", "dx", 1}, {"[a-c]x", "dx", 0}, {"[^a-c]x", "bx", 0}, {"[a-]", "-", 1},
        {"?van", "Ivan", 1},  {"?van", "van", 0},  {"*", "", 1},         {"I*n", "Ivan", 1},
        {"[abc", "[abc", 1},  {"a[]b", "axb", 0},  {"Iv*", "Iv", 1},     {"ivan", "Ivan", 0},
        // The star jumps to the first occurrence of the next ordinary character and never
        // backtracks, so a later occurrence cannot be reached.
        {"*b", "ab", 1},      {"*b", "abab", 0},   {"*.kz", "a.b.kz", 0}, {"*?", "xy", 0},
        {"a*?c", "abc", 1},   {"x", "", 0},        {"", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + c.s);
        EXPECT_EQ(dnXtest(c.pattern, c.s), c.expect);
    }
}

TEST(DnInfo, UnescapeAndOrder) {
    char a[] = "a\\2Cb\\\\c\\+\\x\\";
    // "\2C" is read as a hex pair, "\\" and "\+" lose the backslash, and an unknown escape or a
    // lone trailing backslash stays.
    EXPECT_STREQ(dn_unescape(a), "a,b\\c+\\x\\");
    // These cases show which orders of one-letter codes test_rev reports as reversed.
    EXPECT_FALSE(test_rev("con"));
    EXPECT_FALSE(test_rev("cuo"));
    EXPECT_TRUE(test_rev("noc"));
    EXPECT_TRUE(test_rev("no"));
    EXPECT_TRUE(test_rev("cn"));
}

}  // namespace
