// The subject comparison: a certificate's Name DER against a caller's DN text or a Name DER.
#include "pki/subject/subject_match.h"

#include <gtest/gtest.h>

#include <string>

#include "dn_codes.h"
#include "support/pki/der_build.h"

namespace {

using zelto::test::Bytes;
using zelto::test::cat;
using zelto::test::name_attr;
using zelto::test::text;
using zelto::test::tlv;

// Universal ASN.1 tags of the string types: PrintableString, UTF8String, BMPString,
// UniversalString, TeletexString and IA5String.
constexpr uint8_t kPrintable = 0x13, kUtf8 = 0x0C, kBmp = 0x1E, kUniversal = 0x1C, kTeletex = 0x14, kIa5 = 0x16;
// These are the last arc of the 2.5.4.x attribute types, as the OIDs case spells them: 6 country,
// 10 organization, 3 common name, 5 serial number.
constexpr uint8_t kC = 6, kO = 10, kCN = 3, kSerial = 5;

// A relative name is a SET (0x31) of attributes, and a Name is a SEQUENCE (0x30) of relative names
// in the order given.
Bytes rdn(const Bytes& attrs) { return tlv(0x31, attrs); }
Bytes name(std::initializer_list<Bytes> rdns) { return tlv(0x30, cat(rdns)); }
// UCS-2 (width 2) or UCS-4 (width 4) of the code points.
Bytes wide(std::u32string s, int width = 2) {
    Bytes out;
    for (char32_t c : s)
        for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(c >> (8 * i)));
    return out;
}
// C=<c>, O=<o> as PrintableString, then the CN part given, leaf last.
Bytes subject(const Bytes& cn_rdn, const std::string& c = "RU", const std::string& o = "X") {
    return name({rdn(name_attr(kC, kPrintable, text(c))), rdn(name_attr(kO, kPrintable, text(o))), cn_rdn});
}
Bytes cn(uint8_t tag, const Bytes& v) { return rdn(name_attr(kCN, tag, v)); }
// The string overload puts its text into a UTF8String unchanged.
Bytes cn(const std::string& v) { return cn(kUtf8, text(v)); }
// Dropping the final octet leaves the outer length one octet longer than the content, so the Name
// no longer parses whole.
Bytes cut_short(Bytes b) {
    b.pop_back();
    return b;
}

#define BOB "CN=bob,O=X,C=RU"
#define ANDREY_UTF8 "\xD0\x90\xD0\xBD\xD0\xB4\xD1\x80\xD0\xB5\xD0\xB9"
// The same word as UTF-8 (eight octets) and as single-octet cp1251 (four); the cases expect the
// two to match each other.
#define IVAN_UTF8 "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"
#define IVAN_8BIT "\xC8\xE2\xE0\xED"

// compare_subject reads C, O and CN from the certificate Name and from the caller's DN text, and
// returns a DN_CMP code. In the size codes A is the certificate side and B the asked side, as the
// "asked O shorter" and "asked C longer" rows show.
TEST(SubjectMatch, CertificateNameAgainstCallersDn) {
    struct Case {
        const char* what;
        // DER of a Name as the certificate holds it.
        Bytes name;
        // The caller's DN may be leaf-first or root-first, separated by ',', ';' or '/', with
        // short names, long names or dotted OIDs. Blanks are ignored, and asked text that is not
        // valid UTF-8 is expected to be read in a single-octet code page.
        const char* dn;
        // A certificate value that fails to decode by its tag yields DN_CMP_CN_DIFFER, not an
        // error code. Examples are an odd BMPString length, U+0000, a lone surrogate, cut or
        // overlong UTF-8, a high octet in a PrintableString, or a non-string tag.
        int rc;
    } const cases[] = {
        // Honest spellings of one subject.
        {"plain", subject(cn("bob")), BOB, DN_CMP_EQUAL},
        {"root first, ';', blanks", subject(cn("bob")), " C=RU ; O = X ;CN= bob ;", DN_CMP_EQUAL},
        {"lower-case names", subject(cn("bob")), "cn=bob,o=X,c=RU", DN_CMP_EQUAL},
        {"long names", subject(cn("bob")), "commonName=bob,organizationName=X,countryName=RU", DN_CMP_EQUAL},
        {"OIDs", subject(cn("bob")), "2.5.4.3=bob;2.5.4.10=X;2.5.4.6=RU", DN_CMP_EQUAL},
        {"slash form", subject(cn("bob")), "/C=RU/O=X/CN=bob", DN_CMP_EQUAL},
        {"blanks inside a value", subject(cn("Ivan Petrov")), "CN=IvanPetrov,O=X,C=RU", DN_CMP_EQUAL},
        {"escaped comma", subject(cn("Smith, John")), "CN=Smith\\, John,O=X,C=RU", DN_CMP_EQUAL},
        {"hex-escaped comma", subject(cn("Smith, John")), "CN=Smith\\2C John,O=X,C=RU", DN_CMP_EQUAL},
        {"escaped structure", subject(cn("a+b=c")), "CN=a\\+b\\=c,O=X,C=RU", DN_CMP_EQUAL},
        {"UTF8String against cp1251", subject(cn(IVAN_UTF8)), "CN=" IVAN_8BIT ",O=X,C=RU", DN_CMP_EQUAL},
        {"BMPString Kazakh", subject(cn(kBmp, wide(U"\u049A\u0430\u0437\u0430\u049B"))),
         "CN=\xD2\x9A\xD0\xB0\xD0\xB7\xD0\xB0\xD2\x9B,O=X,C=RU", DN_CMP_EQUAL},
        {"BMPString Kazakh against cp1251-KZ", subject(cn(kBmp, wide(U"\u049A\u0430\u0437\u0430\u049B"))),
         "CN=\x8D\xE0\xE7\xE0\x9D,O=X,C=RU", DN_CMP_EQUAL},
        {"BMPString Latin-1", subject(cn(kBmp, wide(U"Jos\u00E9"))), "CN=Jos\xC3\xA9,O=X,C=RU", DN_CMP_EQUAL},
        {"BMPString Serbian", subject(cn(kBmp, wide(U"\u0409\u0438\u0459\u0430\u043D\u0430"))),
         "CN=\xD0\x89\xD0\xB8\xD1\x99\xD0\xB0\xD0\xBD\xD0\xB0,O=X,C=RU", DN_CMP_EQUAL},
        {"UniversalString", subject(cn(kUniversal, wide(U"bob", 4))), BOB, DN_CMP_EQUAL},
        {"IA5String", subject(cn(kIa5, text("bob"))), BOB, DN_CMP_EQUAL},
        {"TeletexString in the default code page", subject(cn(kTeletex, text(IVAN_8BIT))),
         "CN=" IVAN_UTF8 ",O=X,C=RU", DN_CMP_EQUAL},
        {"cp1251 ending in a UTF-8 lead", subject(cn("Petrov \xD0\x92")), "CN=Petrov \xC2,O=X,C=RU", DN_CMP_EQUAL},
        {"multi-valued, either order",
         subject(rdn(cat({name_attr(kCN, kUtf8, text("Ivan")), name_attr(kSerial, kPrintable, text("IIN1"))}))),
         "SERIALNUMBER=IIN1+CN=Ivan,O=X,C=RU", DN_CMP_EQUAL},
        {"multi-valued asked by its CN",
         subject(rdn(cat({name_attr(kSerial, kPrintable, text("IIN1")), name_attr(kCN, kUtf8, text("Ivan"))}))),
         "CN=Ivan,O=X,C=RU", DN_CMP_EQUAL},
        {"OU is not compared", name({rdn(name_attr(kC, kPrintable, text("RU"))), rdn(name_attr(kO, kPrintable, text("X"))),
                                    rdn(name_attr(11, kUtf8, text("Dept"))), cn("bob")}),
         BOB, DN_CMP_EQUAL},

        // A value's own characters never become structure.
        {"'+' in the value", subject(cn("mallory+CN=bob")), BOB, DN_CMP_CN_DIFFER},
        {"';' in the value, another C and O", subject(cn("bob;O=X;C=RU"), "KZ", "Evil"), BOB, DN_CMP_C_DIFFER},
        {"',' in the value, another O", subject(cn("bob,O=X,C=RU"), "RU", "Evil"), BOB, DN_CMP_O_DIFFER},
        {"backslash and zero", subject(cn("bob\\00mallory")), BOB, DN_CMP_CN_B_SHORTER},
        {"backslash and ';'", subject(cn("bob\\3Bevil")), BOB, DN_CMP_CN_B_SHORTER},
        {"backslash-escaped letter", subject(cn("\\62ob")), BOB, DN_CMP_CN_DIFFER},
        // Every value of a type must be the one asked.
        {"two CNs", name({rdn(name_attr(kC, kPrintable, text("RU"))), rdn(name_attr(kO, kPrintable, text("X"))),
                          cn("bob"), cn("mallory")}),
         BOB, DN_CMP_CN_DIFFER},
        {"two Os", name({rdn(name_attr(kC, kPrintable, text("RU"))), rdn(name_attr(kO, kPrintable, text("Evil"))),
                         rdn(name_attr(kO, kPrintable, text("X"))), cn("bob")}),
         BOB, DN_CMP_O_DIFFER},
        // Values decoded by their type, straight to Unicode.
        {"BMPString of Latin letters", subject(cn(kBmp, wide(U"\u00C0\u00ED\u00E4\u00F0\u00E5\u00E9"))),
         "CN=" ANDREY_UTF8 ",O=X,C=RU", DN_CMP_CN_DIFFER},
        {"BMPString of odd length", subject(cn(kBmp, cat({wide(U"bob"), Bytes{0x00}}))), BOB, DN_CMP_CN_DIFFER},
        {"BMPString with U+0000", subject(cn(kBmp, wide(std::u32string(U"bob\0x", 5)))), BOB, DN_CMP_CN_DIFFER},
        {"BMPString lone surrogate", subject(cn(kBmp, wide(U"bo\xD800"))), BOB, DN_CMP_CN_DIFFER},
        {"UTF8String cut short", subject(cn(kUtf8, cat({text("bob"), Bytes{0xD0}}))), BOB, DN_CMP_CN_DIFFER},
        {"UTF8String overlong", subject(cn(kUtf8, Bytes{0x62, 0x6F, 0xC1, 0xA2})), BOB, DN_CMP_CN_DIFFER},
        {"PrintableString with a high octet", subject(cn(kPrintable, text("bo\xE2"))), BOB, DN_CMP_CN_DIFFER},
        {"not a string", subject(cn(0x04, text("bob"))), BOB, DN_CMP_CN_DIFFER},
        // A multi-valued part asked is matched whole.
        {"multi-valued, another serial",
         subject(rdn(cat({name_attr(kCN, kUtf8, text("Ivan")), name_attr(kSerial, kPrintable, text("IIN1"))}))),
         "CN=Ivan+SERIALNUMBER=IIN2,O=X,C=RU", DN_CMP_CN_DIFFER},
        {"multi-valued asked, single in the certificate", subject(cn("Ivan")), "CN=Ivan+SERIALNUMBER=IIN1,O=X,C=RU",
         DN_CMP_CN_DIFFER},

        // compare_dn's codes.
        {"CN case", subject(cn("bob")), "CN=Bob,O=X,C=RU", DN_CMP_CN_DIFFER},
        {"asked O shorter", subject(cn("bob"), "RU", "Org"), "CN=bob,O=Or,C=RU", DN_CMP_O_B_SHORTER},
        {"asked C longer", subject(cn("bob"), "R"), BOB, DN_CMP_C_A_SHORTER},
        {"no CN asked", subject(cn("bob")), "O=X,C=RU", DN_CMP_CN_ONLY_A},
        {"no CN held", name({rdn(name_attr(kC, kPrintable, text("RU"))), rdn(name_attr(kO, kPrintable, text("X")))}),
         BOB, DN_CMP_CN_ONLY_B},
        {"no C asked", subject(cn("bob")), "CN=bob,O=X", DN_CMP_C_MISSING},
        {"no O held", name({rdn(name_attr(kC, kPrintable, text("RU"))), cn("bob")}), BOB, DN_CMP_O_MISSING},
        {"not a DN", subject(cn("bob")), "bob", DN_CMP_C_MISSING},
        {"empty value asked", subject(cn("bob")), "CN=,O=X,C=RU", DN_CMP_C_MISSING},
        {"Name cut short", cut_short(subject(cn("bob"))), BOB, DN_CMP_C_MISSING},
        {"empty SET", name({rdn(name_attr(kC, kPrintable, text("RU"))), rdn({}), cn("bob")}), BOB, DN_CMP_C_MISSING},
    };
    // When several parts differ, the rows expect C to be reported before O and O before CN: the
    // ';' row with another C and O gives C_DIFFER.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Malformed input on either side is expected to come back as DN_CMP_C_MISSING rather than
        // a code of its own: text that is not a DN, an empty asked value, a cut Name or an empty
        // SET.
        EXPECT_EQ(zelto::pki::compare_subject(c.name, c.dn), c.rc);
    }
    // A null DN text gives DN_ERR_ARG.
    EXPECT_EQ(zelto::pki::compare_subject(subject(cn("bob")), nullptr), DN_ERR_ARG);
}

// A Name asked as DER (an author attribute) against a certificate's Name: both read alike, so
// what DN text would escape or a code page would lose stays a value.
TEST(SubjectMatch, NameAgainstName) {
    // A CN and a serial number in one relative name, used as the multi-valued side.
    const Bytes ivan =
        subject(rdn(cat({name_attr(kCN, kUtf8, text("Ivan")), name_attr(kSerial, kPrintable, text("IIN1"))})));
    struct Case {
        const char* what;
        // Both sides are Name DER, and values are decoded by tag before they are compared, so a
        // BMPString and a UTF8String of the same text are equal.
        Bytes cert, asked;
        // Blanks are still ignored, as with DN text, but a backslash, '+' or '=' inside a value is
        // compared as an ordinary character.
        int rc;
    } const cases[] = {
        {"BMPString and UTF8String of one CN", subject(cn(kBmp, wide(U"Jos\u00E9"))), subject(cn("Jos\xC3\xA9")),
         DN_CMP_EQUAL},
        {"backslash", subject(cn("CORP\\ivanov")), subject(cn("CORP\\ivanov")), DN_CMP_EQUAL},
        {"'+' and '='", subject(cn("R+D=1")), subject(cn("R+D=1")), DN_CMP_EQUAL},
        {"multi-valued, either order",
         subject(rdn(cat({name_attr(kSerial, kPrintable, text("IIN1")), name_attr(kCN, kUtf8, text("Ivan"))}))), ivan,
         DN_CMP_EQUAL},
        {"blanks do not count", subject(cn("Ivan Petrov")), subject(cn("IvanPetrov")), DN_CMP_EQUAL},

        {"the backslash dropped", subject(cn("CORPivanov")), subject(cn("CORP\\ivanov")), DN_CMP_CN_DIFFER},
        {"cut at '+'", subject(cn("R")), subject(cn("R+D=1")), DN_CMP_CN_A_SHORTER},
        {"read back in another code page", subject(cn("Jos\xD0\xB9")), subject(cn(kBmp, wide(U"Jos\u00E9"))),
         DN_CMP_CN_DIFFER},
        {"multi-valued asked, single held", subject(cn("Ivan")), ivan, DN_CMP_CN_DIFFER},
        {"another O", subject(cn("bob"), "RU", "Evil"), subject(cn("bob")), DN_CMP_O_DIFFER},
        {"undecodable on both sides", subject(cn(kBmp, Bytes{0x00, 0x62, 0x00})),
         subject(cn(kBmp, Bytes{0x00, 0x62, 0x00})), DN_CMP_CN_DIFFER},
        {"asked Name cut short", subject(cn("bob")), cut_short(subject(cn("bob"))), DN_CMP_C_MISSING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In the size codes A is again the certificate: a certificate CN of "R" against an asked
        // "R+D=1" gives CN_A_SHORTER. Identical but undecodable values still differ.
        EXPECT_EQ(zelto::pki::compare_names(c.cert, c.asked.data(), c.asked.size()), c.rc);
    }
    // A null asked pointer gives DN_ERR_ARG.
    EXPECT_EQ(zelto::pki::compare_names(subject(cn("bob")), nullptr, 0), DN_ERR_ARG);
}

// One Name, as two CRLs of one issuer carry it: every relative name in order, every value
// decoded, none left out (unlike the C/O/CN view above).
TEST(SubjectMatch, SameName) {
    const Bytes ivan =
        subject(rdn(cat({name_attr(kCN, kUtf8, text("Ivan")), name_attr(kSerial, kPrintable, text("IIN1"))})));
    // A Name whose single SET holds a lone zero octet instead of an attribute; the table expects
    // two identical copies of it to count as the same name.
    const Bytes unreadable = Bytes{0x30, 0x03, 0x31, 0x01, 0x00};
    struct Case {
        const char* what;
        Bytes a, b;
        // Unlike compare_names, every relative name counts and must come in the same order, blanks
        // count, and one extra attribute makes the names differ.
        bool same;
    } const cases[] = {
        {"the same octets", subject(cn("bob")), subject(cn("bob")), true},
        {"BMPString and UTF8String of one CN", subject(cn(kBmp, wide(U"Jos\u00E9"))), subject(cn("Jos\xC3\xA9")), true},
        {"multi-valued, either order",
         subject(rdn(cat({name_attr(kSerial, kPrintable, text("IIN1")), name_attr(kCN, kUtf8, text("Ivan"))}))), ivan,
         true},
        {"the same unreadable octets", unreadable, unreadable, true},
        {"another CN", subject(cn("bob")), subject(cn("Bob")), false},
        {"blanks count", subject(cn("Ivan Petrov")), subject(cn("IvanPetrov")), false},
        {"an attribute more", ivan, subject(cn("Ivan")), false},
        {"another order of parts", name({cn("bob"), rdn(name_attr(kC, kPrintable, text("RU")))}),
         name({rdn(name_attr(kC, kPrintable, text("RU"))), cn("bob")}), false},
        {"undecodable on both sides", subject(cn(kBmp, Bytes{0x00, 0x62, 0x00})),
         subject(cn(kBmp, Bytes{0x00, 0x62, 0x00, 0x00, 0x00, 0x00})), false},
        {"cut short", subject(cn("bob")), cut_short(subject(cn("bob"))), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each pair is checked in both directions, so same_name must be symmetric.
        EXPECT_EQ(zelto::pki::same_name(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.same);
        EXPECT_EQ(zelto::pki::same_name(c.b.data(), c.b.size(), c.a.data(), c.a.size()), c.same);
    }
}

TEST(SubjectMatch, WholeCommonName) {
    // Two single-valued CN parts: even though the first equals the key, the row expects false.
    const Bytes two = name({rdn(name_attr(kC, kPrintable, text("RU"))), cn("ivanov"), cn("mallory")});
    struct Case {
        const char* what;
        Bytes name;
        const char* key;
        // subject_cn_is needs exactly one CN whose decoded value equals the key as a whole. Case
        // and blanks count, and an undecodable value never matches. The key may be UTF-8 or
        // cp1251.
        bool match;
    } const cases[] = {
        {"the whole value", subject(cn("IVANOV IVAN")), "IVANOV IVAN", true},
        {"BMPString against UTF-8", subject(cn(kBmp, wide(U"Jos\u00E9"))), "Jos\xC3\xA9", true},
        {"UTF8String against cp1251", subject(cn(IVAN_UTF8)), IVAN_8BIT, true},
        {"a first word only", subject(cn("ivanov mallory")), "ivanov", false},
        {"blanks count", subject(cn("IVANOV IVAN")), "IVANOVIVAN", false},
        {"case counts", subject(cn("ivanov")), "IVANOV", false},
        {"two CNs", two, "ivanov", false},
        {"no CN", name({rdn(name_attr(kC, kPrintable, text("RU")))}), "RU", false},
        {"undecodable", subject(cn(kBmp, Bytes{0x00, 0x62, 0x00})), "b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zelto::pki::subject_cn_is(c.name, c.key), c.match);
    }
}

TEST(SubjectMatch, SubjectOfACertificate) {
    const Bytes issuer = subject(cn("CA"));
    const Bytes subj = subject(cn("bob"));
    // An AlgorithmIdentifier holding only a short OID, with no parameters.
    const Bytes alg = tlv(0x30, tlv(0x06, Bytes{0x2A, 0x03}));
    // Validity as two UTCTimes.
    const Bytes validity = tlv(0x30, cat({tlv(0x17, text("260101000000Z")), tlv(0x17, text("270101000000Z"))}));
    // The TBSCertificate holds an explicit [0] version 2 (v3), serial 1, the signature algorithm,
    // issuer, validity and subject, then an empty SEQUENCE in the public-key position. The subject
    // is the sixth element, or the fifth without the version.
    const Bytes tbs = tlv(0x30, cat({tlv(0xA0, tlv(0x02, Bytes{2})), tlv(0x02, Bytes{1}), alg, issuer, validity, subj,
                                     tlv(0x30, Bytes{})}));
    // The certificate adds the outer algorithm and a BIT STRING made of an unused-bits octet 0 and
    // one content octet.
    const Bytes cert = tlv(0x30, cat({tbs, alg, tlv(0x03, Bytes{0, 1})}));
    // cert_subject_name returns the subject Name's full DER, tag and length included, so it
    // compares equal to subj.
    EXPECT_EQ(zelto::pki::cert_subject_name(cert.data(), cert.size()), subj);
    EXPECT_EQ(zelto::pki::compare_cert_subject(cert.data(), cert.size(), BOB), DN_CMP_EQUAL);
    // Issuer and subject share C and O, so asking for the issuer's DN differs only at CN.
    EXPECT_EQ(zelto::pki::compare_cert_subject(cert.data(), cert.size(), "CN=CA,O=X,C=RU"), DN_CMP_CN_DIFFER);
    EXPECT_TRUE(zelto::pki::cert_cn_is(cert.data(), cert.size(), "bob"));
    EXPECT_EQ(zelto::pki::compare_cert_name(cert.data(), cert.size(), subj.data(), subj.size()), DN_CMP_EQUAL);
    EXPECT_EQ(zelto::pki::compare_cert_name(cert.data(), cert.size(), issuer.data(), issuer.size()), DN_CMP_CN_DIFFER);
    // Without its version, and cut short.
    const Bytes v1 = tlv(0x30, cat({tlv(0x30, cat({tlv(0x02, Bytes{1}), alg, issuer, validity, subj})), alg}));
    // The v1 form has no [0] and ends the outer SEQUENCE after the algorithm, yet the subject is
    // still found at its position.
    EXPECT_EQ(zelto::pki::cert_subject_name(v1.data(), v1.size()), subj);
    // Being one octet short makes the outer length overrun the buffer, and an empty result is
    // expected.
    EXPECT_TRUE(zelto::pki::cert_subject_name(cert.data(), cert.size() - 1).empty());
    // The first 40 octets cut the certificate inside the TBS, so the comparison must not report
    // equal.
    EXPECT_NE(zelto::pki::compare_cert_subject(cert.data(), 40, BOB), DN_CMP_EQUAL);
}

}  // namespace
