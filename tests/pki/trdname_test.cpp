// Names: building attribute by attribute and from DN text, DER loading, printing leaf first,
// lookups, and the string types chosen for new values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dn_codes.h"
#include "support/pki/hex.h"
#include "trdname.h"

using zelto::test::from_hex;
using zelto::test::to_hex;

namespace {

// Sizes the buffer from GetNameSizeASN and fills it with GetNameFullASN, which must return 0, so
// callers get exactly the DER the name encodes.
std::vector<uint8_t> der_of(TRDName& n) {
    std::vector<uint8_t> out(static_cast<size_t>(n.GetNameSizeASN()));
    EXPECT_EQ(n.GetNameFullASN(out.data()), 0);
    return out;
}

// "Иван" in Windows-1251 and in UTF-8.
const char kIvanCp1251[] = "\xc8\xe2\xe0\xed";
const char kIvanUtf8[] = "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd";

}  // namespace

TEST(TRDName, PartLimitsModesAndDuplicates) {
    TRDName n;
    // Mode 2 adds to the last RDN, as the SERIALNUMBER call shows, so with no RDN yet there is
    // nothing to add to.
    EXPECT_EQ(n.SetNamePart(2, "C", "KZ"), RDN_ERR_MODE);  // mode 2 on an empty name
    // A three-letter country is rejected as a bad value, while the lowercase symbol below is
    // accepted.
    EXPECT_EQ(n.SetNamePart(1, "C", "KAZ"), RDN_ERR_BAD_VALUE);
    EXPECT_EQ(n.SetNamePart(1, "c", "KZ"), 0);  // symbols ignore case
    // An unknown symbol or an empty value reports RDN_ERR_NO_VALUE, but an empty symbol reports
    // RDN_ERR_BAD_VALUE.
    EXPECT_EQ(n.SetNamePart(1, "NOPE", "x"), RDN_ERR_NO_VALUE);
    EXPECT_EQ(n.SetNamePart(1, "CN", ""), RDN_ERR_NO_VALUE);
    EXPECT_EQ(n.SetNamePart(1, "", "x"), RDN_ERR_BAD_VALUE);
    // Mode 7 fails with RDN_ERR_MODE even with a valid symbol and value.
    EXPECT_EQ(n.SetNamePart(7, "CN", "x"), RDN_ERR_MODE);
    EXPECT_EQ(n.SetNamePart(1, "CN", "Ivan"), 0);
    // CN may appear only once, whereas OU and DC below accept repeats.
    EXPECT_EQ(n.SetNamePart(1, "CN", "Other"), RDN_ERR_DUPLICATE);
    EXPECT_EQ(n.SetNamePart(1, "OU", "A"), 0);
    EXPECT_EQ(n.SetNamePart(1, "OU", "B"), 0);  // OU and DC repeat
    EXPECT_EQ(n.SetNamePart(1, "DC", "kz"), 0);
    EXPECT_EQ(n.SetNamePart(1, "DC", "gov"), 0);
    EXPECT_EQ(n.SetNamePart(2, "SERIALNUMBER", "IIN1"), 0);  // into the last RDN
    // Counts RDNs, not attributes: C, CN, two OU and two DC make 6, and SERIALNUMBER shares the
    // last DC's RDN.
    EXPECT_EQ(n.GetNamePartCount(), 6);
    // Printed leaf first, with ';' between RDNs and '+' inside the multi-valued one.
    EXPECT_STREQ(n.GetNameFullStr(), "SERIALNUMBER=IIN1+DC=gov;DC=kz;OU=B;OU=A;CN=Ivan;C=KZ");
    // An OID outside the table takes any length, stored by content.
    EXPECT_EQ(n.SetNamePart(0, "1.2.3.4", std::string(300, 'a').c_str()), 0);
    // 300 characters pass for an OID outside the table, but one past RDN_FREE_VALUE_MAX is
    // rejected, as is text that is not a dotted OID.
    EXPECT_EQ(n.SetNamePart(0, "1.2.3.5", std::string(RDN_FREE_VALUE_MAX + 1, 'a').c_str()), RDN_ERR_BAD_VALUE);
    EXPECT_EQ(n.SetNamePart(0, "not.an.oid", "x"), RDN_ERR_BAD_VALUE);
    // Indices run in DER order from C at 0, so CN is 1, the first OU 2 and the second OU 3.
    EXPECT_EQ(n.findNamePart("2.5.4.11"), 3);  // the last OU
    EXPECT_EQ(n.findNamePart("2.5.4.99"), -1);
}

// Each case checks either the refusal code or the DER tag chosen for the value, so no value is
// stored under a string type that cannot hold it.
TEST(TRDName, StringTypesNeverMakeInvalidDer) {
    struct Case {
        const char* sym;
        const char* value;
        int rc;
        uint8_t tag;
    } cases[] = {
        {"CN", "Plain Name", 0, 0x13},
        {"CN", "a@b_c&d*", 0, 0x0C},           // outside PrintableString: UTF8String
        {"CN", kIvanCp1251, 0, 0x0C},          // 8-bit text converted to UTF-8
        {"CN", kIvanUtf8, 0, 0x0C},            // UTF-8 kept
        {"SERIALNUMBER", "IIN_1", RDN_ERR_BAD_VALUE, 0},  // fixed PrintableString
        {"UID", "user@host", RDN_ERR_BAD_VALUE, 0},
        {"E", "a@b.kz", 0, 0x16},
        {"E", "\xe0@b.kz", RDN_ERR_BAD_VALUE, 0},  // IA5String is 7-bit
    };
    // A fresh name per case keeps CN from hitting the duplicate check.
    for (const Case& c : cases) {
        TRDName n;
        ASSERT_EQ(n.SetNamePart(1, c.sym, c.value), c.rc) << c.sym << " " << c.value;
        if (c.rc) continue;
        const std::vector<uint8_t> der = der_of(n);
        // 30 L 31 L 30 L 06 L oid... tag: the value's tag follows the OID.
        const size_t oid_at = 6;
        // These fixed offsets hold only while the Name, RDN and attribute lengths each fit in one
        // byte, which these short values keep.
        ASSERT_EQ(der[oid_at], 0x06);
        EXPECT_EQ(der[oid_at + 2 + der[oid_at + 1]], c.tag) << c.value;
    }
}

// Values read back in the code page they were given in; GetNameFullStr prints UTF-8, and
// GetFastStrFromASN goes back to the code page from the DER.
TEST(TRDName, CyrillicReadsBackInCodePageAndPrintsUtf8) {
    TRDName n;
    ASSERT_EQ(n.SetNamePart(1, "CN", kIvanCp1251), 0);
    EXPECT_STREQ(n.GetNamePart(1, "CN"), kIvanCp1251);
    EXPECT_STREQ(n.GetNamePartValue(0), kIvanCp1251);
    EXPECT_EQ(std::string(n.GetNameFullStr()), std::string("CN=") + kIvanUtf8);
    const std::vector<uint8_t> der = der_of(n);
    TRDName fast;
    EXPECT_EQ(std::string(fast.GetFastStrFromASN(der.data(), static_cast<long>(der.size()))),
              std::string("CN=") + kIvanCp1251);
}

TEST(TRDName, LookupsWithGivenNameAndSurname) {
    TRDName n;
    ASSERT_EQ(n.SetNamePart(1, "G", "Ivan"), 0);
    // Looking up a missing part gives an empty string and HaveNamePart 0, not an error.
    EXPECT_STREQ(n.GetNamePart(1, "SURNAME"), "");
    EXPECT_EQ(n.HaveNamePart(1, "SURNAME"), 0);
    ASSERT_EQ(n.SetNamePart(1, "SN", "Petrov"), 0);
    EXPECT_STREQ(n.GetNamePart(1, "G"), "Ivan");
    EXPECT_STREQ(n.GetNamePart(1, "SURNAME"), "Petrov");
    EXPECT_STREQ(n.GetNamePart(0, "2.5.4.4"), "Petrov");
    EXPECT_EQ(n.HaveNamePart(1, "CN"), 0);
    EXPECT_EQ(n.HaveNamePart(1, "BOGUS"), 0);
    // Takes an RDN index in DER order: G was set first so it is 0, SN is 1, and 2 is past the end,
    // giving an empty string.
    EXPECT_STREQ(n.GetNamePartOID(1), "2.5.4.4");
    EXPECT_STREQ(n.GetNamePartOID(2), "");
    char** oids = nullptr;
    int count = 0;
    ASSERT_EQ(n.GetNamePartOIDs(&oids, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(oids[0], "2.5.4.42");
    EXPECT_STREQ(oids[1], "2.5.4.4");

    TRDName empty;
    // A sentinel pointer checks that an empty name leaves the output pointer as it was while
    // setting count to 0.
    char** untouched = reinterpret_cast<char**>(&count);
    EXPECT_EQ(empty.GetNamePartOIDs(&untouched, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(untouched, reinterpret_cast<char**>(&count));
    EXPECT_STREQ(empty.GetNameFullStr(), "");
    // An empty Name still encodes as a two-byte SEQUENCE header with zero length.
    EXPECT_EQ(empty.GetNameSizeASN(), 2);
}

TEST(TRDName, SymbolTable) {
    // oid2sym echoes an OID missing from the table and gives 1.1 for empty or null input; sym2oid
    // matches symbols in any case and OIDs in the table, but not a prefix like 2.5.4.
    EXPECT_STREQ(TRDName::oid2sym("2.5.4.65"), "Pseudonym");
    EXPECT_STREQ(TRDName::oid2sym("1.2.3"), "1.2.3");
    EXPECT_STREQ(TRDName::oid2sym(""), "1.1");
    EXPECT_STREQ(TRDName::oid2sym(nullptr), "1.1");
    ASSERT_NE(TRDName::sym2oid("Pseudonym"), nullptr);
    EXPECT_STREQ(TRDName::sym2oid("pseudonym")->oid, "2.5.4.65");
    EXPECT_STREQ(TRDName::sym2oid("2.5.4.3")->symbol[0], "CN");
    EXPECT_EQ(TRDName::sym2oid("2.5.4"), nullptr);
}

TEST(TRDName, FromDnTextInDerOrder) {
    TRDName n;
    // DN text lists the leaf first with ',' between RDNs; it is stored in DER order, so C becomes
    // index 0 and O index 1.
    ASSERT_EQ(n.SetNameFullStr("CN=Ivan+SERIALNUMBER=IIN1,O=Org,C=KZ"), 0);
    ASSERT_EQ(n.GetNamePartCount(), 3);
    EXPECT_STREQ(n.GetNamePartOID(0), "2.5.4.6");
    EXPECT_STREQ(n.GetNamePartOID(1), "2.5.4.10");
    const std::string text = n.GetNameFullStr();
    // The order of attributes inside a '+' RDN is not fixed, so both orders are accepted.
    EXPECT_TRUE(text == "CN=Ivan+SERIALNUMBER=IIN1;O=Org;C=KZ" || text == "SERIALNUMBER=IIN1+CN=Ivan;O=Org;C=KZ")
        << text;
    // Duplicate checks also apply to text input; text without '=' fails with its parse code, and
    // null fails with RDN_ERR_NO_VALUE.
    EXPECT_EQ(n.SetNameFullStr("CN=A;CN=B"), RDN_ERR_DUPLICATE);
    EXPECT_EQ(n.SetNameFullStr("CN"), DN_PARSE_NO_EQUALS);
    EXPECT_EQ(n.SetNameFullStr(nullptr), RDN_ERR_NO_VALUE);
}

TEST(TRDName, DerRoundTripAndHostileInput) {
    TRDName n;
    ASSERT_EQ(n.SetNameFullStr("C=KZ;O=Org;CN=Ivan"), 0);
    const std::vector<uint8_t> der = der_of(n);
    TRDName back;
    ASSERT_EQ(back.SetNameFullASN(der.data(), static_cast<long>(der.size())), 0);
    EXPECT_STREQ(back.GetNameFullStr(), "CN=Ivan;O=Org;C=KZ");
    // Re-encoding the parsed name gives the same bytes back.
    EXPECT_EQ(der_of(back), der);
    EXPECT_STREQ(back.GetFastStrFromASN(der.data(), static_cast<long>(der.size())), "CN=Ivan;O=Org;C=KZ");
    // A length one byte longer than the DER makes the fast path return an empty string, so the
    // length must match exactly.
    EXPECT_STREQ(back.GetFastStrFromASN(der.data(), static_cast<long>(der.size()) + 1), "");
    EXPECT_EQ(back.SetNameFullASN(der.data()), 0);  // the header bounds the one-pointer form

    struct Case {
        const char* what;
        const char* hex;
        int rc;
    } cases[] = {
        {"empty Name", "3000", RDN_ERR_STRUCTURE},
        {"a SET outside", "3100", RDN_ERR_STRUCTURE},
        {"header claims more than given", "300a3108300606035504030c", RDN_ERR_NOT_DER},
        {"child overruns its parent", "30053103300106", RDN_ERR_NOT_DER},
        {"RDN not a SET", "300b3009300706035504030c00", RDN_ERR_STRUCTURE},
        {"attribute of one element", "30073105300306015a", RDN_ERR_STRUCTURE},
        {"OID tag wrong", "300c310a3008040355040313015a", RDN_ERR_STRUCTURE},
        {"empty RDN", "30023100", RDN_ERR_STRUCTURE},
    };
    // Every case must fail with its code, leave no parts behind, and also give an empty string
    // from the fast path.
    for (const Case& c : cases) {
        const std::vector<uint8_t> bad = from_hex(c.hex);
        TRDName t;
        EXPECT_EQ(t.SetNameFullASN(bad.data(), static_cast<long>(bad.size())), c.rc) << c.what;
        EXPECT_EQ(t.GetNamePartCount(), 0) << c.what;
        EXPECT_STREQ(t.GetFastStrFromASN(bad.data(), static_cast<long>(bad.size())), "") << c.what;
    }
}

// Both the stored name and the fast path print BMPString and UniversalString values in the code
// page, the CN as kIvanCp1251.
TEST(TRDName, WideStringsPrintInCodePage) {
    // CN as BMPString "Иван" and as UniversalString "Ab".
    const std::vector<uint8_t> good =
        from_hex("3026" "3111300f06035504031e08041804320430043d" "3111300f06035504041c080000004100000062");
    TRDName n;
    ASSERT_EQ(n.SetNameFullASN(good.data(), static_cast<long>(good.size())), 0);
    EXPECT_EQ(std::string(n.GetNameFullStr()), std::string("SURNAME=Ab;CN=") + kIvanCp1251);
    EXPECT_EQ(std::string(n.GetFastStrFromASN(good.data(), static_cast<long>(good.size()))),
              std::string("SURNAME=Ab;CN=") + kIvanCp1251);
}
