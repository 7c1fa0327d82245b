// Extensions: validation codes, lookups with duplicates, every getter on hand-made values,
// and the loaded encoding left unchanged by the getters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/pki/der_build.h"
#include "textensions.h"

using namespace zelto::test;

namespace {

// Builds extension lists by hand and checks TExtensions against them. It covers the codes from
// checkExtensions and SetExtensionsFullASN, which duplicate a lookup finds, what each typed getter
// decodes, and the codes and outputs returned for malformed values. ext wraps an OID, an optional
// BOOLEAN and an OCTET STRING into one Extension, and exts wraps those into the outer SEQUENCE
// that load passes in.
const Bytes kTrue = tlv(0x01, {0xFF});
const Bytes kFalse = tlv(0x01, {0x00});

Bytes oid(std::initializer_list<uint8_t> content) { return tlv(0x06, Bytes(content)); }
// 2.5.29.n
Bytes ext_oid(uint8_t n) { return oid({0x55, 0x1D, n}); }
// Leaving critical empty omits the BOOLEAN, giving the two-element form; kFalse gives the explicit
// three-element form.
Bytes ext(uint8_t n, const Bytes& value, const Bytes& critical = {}) {
    return tlv(0x30, cat({ext_oid(n), critical, tlv(0x04, value)}));
}
Bytes exts(std::initializer_list<Bytes> list) { return tlv(0x30, cat(list)); }

int load(TExtensions& e, const Bytes& der) { return e.SetExtensionsFullASN(der.data(), static_cast<long>(der.size())); }

}  // namespace

TEST(TExtensions, ValidationCodes) {
    struct Case {
        const char* what;
        Bytes der;
        int rc;
    } cases[] = {
        {"good", exts({ext(14, tlv(0x04, {1, 2}))}), EXTN_OK},
        {"not a SEQUENCE", tlv(0x31, ext(14, tlv(0x04, {1}))), EXTN_ERR_ABSENT},
        {"long-form length where short fits", {0x30, 0x81, 0x02, 0x30, 0x00}, EXTN_ERR_SHAPE},
        {"element not a SEQUENCE", exts({tlv(0x31, cat({ext_oid(14), tlv(0x04, {})}))}), EXTN_ERR_ELEMENT},
        {"one element", exts({tlv(0x30, ext_oid(14))}), EXTN_ERR_FIELDS},
        {"three without BOOLEAN", exts({tlv(0x30, cat({ext_oid(14), tlv(0x02, {1}), tlv(0x04, {})}))}),
         EXTN_ERR_FIELDS},
        {"extnID not an OID", exts({tlv(0x30, cat({tlv(0x04, {1}), tlv(0x04, {})}))}), EXTN_ERR_FIELD_TYPE},
        {"extnValue not an OCTET STRING", exts({tlv(0x30, cat({ext_oid(14), tlv(0x03, {0})}))}),
         EXTN_ERR_FIELD_TYPE},
    };
    // Checker and loader must return the same code. After a refused load a getter reports
    // EXTN_ERR_EMPTY, not EXTN_ERR_ABSENT, because nothing was kept.
    for (const Case& c : cases) {
        TExtensions e;
        EXPECT_EQ(e.checkExtensions(c.der.data(), static_cast<long>(c.der.size())), c.rc) << c.what;
        EXPECT_EQ(load(e, c.der), c.rc) << c.what;
        if (c.rc) {
            EXPECT_EQ(e.GetSubjectKeyIDSize(), EXTN_ERR_EMPTY) << c.what;
        }
    }
    // A header claiming more than the caller's length is refused before anything is read.
    const Bytes good = exts({ext(14, tlv(0x04, {1, 2}))});
    TExtensions e;
    // One octet short: the loader and the checker return different codes for the same input.
    EXPECT_EQ(e.SetExtensionsFullASN(good.data(), static_cast<long>(good.size()) - 1), EXTN_ERR_EMPTY);
    EXPECT_EQ(e.checkExtensions(good.data(), static_cast<long>(good.size()) - 1), EXTN_ERR_ABSENT);
    EXPECT_EQ(e.SetExtensionsFullASN(good.data()), EXTN_OK);
}

TEST(TExtensions, DuplicatesCriticalityAndLists) {
    // The subject key identifiers sit at indexes 2 and 3, holding one and two octets.
    const Bytes der = exts({ext(15, tlv(0x03, {0x07, 0x80}), kTrue), ext(19, tlv(0x30, {}), kFalse),
                            ext(14, tlv(0x04, {0xAA})), ext(14, tlv(0x04, {0xBB, 0xCC}))});
    TExtensions e;
    EXPECT_FALSE(e.HaveExtension("2.5.29.14"));
    EXPECT_EQ(e.findExtension("2.5.29.14"), -1);
    char** list = nullptr;
    int count = 0;
    EXPECT_EQ(e.GetExtensionsList(&list, &count), EXTN_ERR_EMPTY);
    ASSERT_EQ(load(e, der), 0);
    // Index 3 is the two-octet entry, so the size 2 and first octet 0xBB below come from it.
    EXPECT_EQ(e.findExtension("2.5.29.14"), 3);  // the last one wins
    EXPECT_EQ(e.GetSubjectKeyIDSize(), 2);
    unsigned char ski[2] = {};
    EXPECT_EQ(e.GetSubjectKeyID(ski), 0);
    EXPECT_EQ(ski[0], 0xBB);
    EXPECT_TRUE(e.IsCritical("2.5.29.15"));
    EXPECT_FALSE(e.IsCritical("2.5.29.19"));  // explicit FALSE
    EXPECT_FALSE(e.IsCritical("2.5.29.99"));
    // The lists follow load order and keep duplicates, so the full list has 4 names and only the
    // TRUE-flagged one is critical.
    ASSERT_EQ(e.GetCriticalExtensionsList(&list, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(list[0], "2.5.29.15");
    ASSERT_EQ(e.GetExtensionsList(&list, &count), 0);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(list[1], "2.5.29.19");
    bool critical = false;
    unsigned char* value = nullptr;
    long length = 0;
    ASSERT_EQ(e.GetExtensionValue("2.5.29.15", &critical, &value, &length), 0);
    EXPECT_TRUE(critical);
    // Length 4 is the whole BIT STRING TLV carried in extnValue, tag and length octets included.
    EXPECT_EQ(length, 4);
    EXPECT_EQ(e.GetExtensionValue("2.5.29.99", &critical, &value, &length), EXTN_ERR_EMPTY);
    EXPECT_EQ(length, 0);
    // An empty BasicConstraints SEQUENCE: -3, outputs at their defaults.
    bool ca = true;
    int path = 7;
    EXPECT_EQ(e.GetBasicConstraints(&ca, &path), EXTN_ERR_SHAPE);
    EXPECT_FALSE(ca);
    EXPECT_EQ(path, -1);
}

TEST(TExtensions, ValueGetters) {
    const Bytes name = tlv(0xA4, tlv(0x30, tlv(0x31, tlv(0x30, cat({oid({0x55, 4, 3}), tlv(0x0C, text("CA"))})))));
    const Bytes der = exts({
        ext(15, tlv(0x03, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55})),          // five octets of bits
        ext(19, tlv(0x30, cat({kTrue, tlv(0x02, {0x03})}))),                 // CA, path 3
        ext(37, tlv(0x30, cat({oid({0x2B, 6, 1, 5, 5, 7, 3, 2}), oid({0x2B, 6, 1, 5, 5, 7, 3, 4})}))),
        ext(32, tlv(0x30, cat({tlv(0x30, oid({0x2A, 3})), tlv(0x30, cat({oid({0x2A, 4}), tlv(0x30, {})}))}))),
        ext(20, tlv(0x02, {0x00, 0xA1, 0xB2, 0xC3, 0xD4})),                  // CRL number 0xA1B2C3D4
        ext(27, tlv(0x02, {1, 2, 3, 4, 5, 6})),                              // six octets: raw
        ext(21, tlv(0x0A, {0x01})),
        ext(23, oid({0x2A, 0x86, 0x48, 0xCE, 0x38, 2, 2})),
        ext(24, tlv(0x17, text("991231235959Z"))),
        ext(35, tlv(0x30, cat({tlv(0x80, {9, 8, 7}), tlv(0xA1, name), tlv(0x82, {0x0A})}))),
    });
    TExtensions e;
    ASSERT_EQ(load(e, der), 0);
    unsigned int bits = 0;
    // The BIT STRING's first octet 0x00 is the unused-bits count. The next four octets land in
    // bits in stored order, and 0x55 does not fit.
    ASSERT_EQ(e.GetKeyUsage(&bits), 0);
    EXPECT_EQ(std::memcmp(&bits, "\x11\x22\x33\x44", 4), 0);
    bool ca = false;
    int path = 0;
    ASSERT_EQ(e.GetBasicConstraints(&ca, &path), 0);
    EXPECT_TRUE(ca);
    EXPECT_EQ(path, 3);
    char** list = nullptr;
    int count = 0;
    ASSERT_EQ(e.GetExtenKeyUsage(&list, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[0], "1.3.6.1.5.5.7.3.2");
    EXPECT_STREQ(list[1], "1.3.6.1.5.5.7.3.4");
    ASSERT_EQ(e.GetCertPolicies(&list, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[0], "1.2.3");
    EXPECT_STREQ(list[1], "1.2.4");
    // The INTEGER's leading 0x00 sign octet is not counted, leaving 4.
    EXPECT_EQ(e.GetCRLNumberSize(), 4);
    unsigned int number = 0;
    ASSERT_EQ(e.GetCRLNumber(reinterpret_cast<unsigned char*>(&number)), 0);
    EXPECT_EQ(number, 0xA1B2C3D4u);
    EXPECT_EQ(e.GetDeltaCRLIndicatorSize(), 6);
    int reason = 0;
    ASSERT_EQ(e.GetRevocationReason(&reason), 0);
    EXPECT_EQ(reason, 1);
    char hold[256];
    ASSERT_EQ(e.GetHoldInstuctionCode(hold), 0);
    EXPECT_STREQ(hold, "1.2.840.10040.2.2");
    char date[16];
    ASSERT_EQ(e.GetInvalidityDate(date), 0);
    EXPECT_STREQ(date, "19991231235959Z");  // UTCTime 99 is 1999
    // Parts are 0 key identifier, 1 issuer, 2 serial. The issuer comes back wrapped in a SEQUENCE
    // header, hence two more than name.
    EXPECT_EQ(e.GetAuthKeyIDPartSize(0), 3);
    EXPECT_EQ(e.GetAuthKeyIDPartSize(1), static_cast<long>(name.size()) + 2);
    Bytes issuer(name.size() + 2);
    ASSERT_EQ(e.GetAuthKeyIDPartVal(1, issuer.data()), 0);
    EXPECT_EQ(issuer, tlv(0x30, name));
    EXPECT_EQ(e.GetAuthKeyIDPartSize(2), 4);
    unsigned int serial = 0;
    ASSERT_EQ(e.GetAuthKeyIDPartVal(2, reinterpret_cast<unsigned char*>(&serial)), 0);
    EXPECT_EQ(serial, 10u);
    EXPECT_EQ(e.GetAuthKeyIDPartSize(3), EXTN_ERR_PART);
    EXPECT_EQ(e.GetSubjectKeyIDSize(), EXTN_ERR_ABSENT);
}

// Missing or misplaced parts each give their own code while the others still resolve. A serial of
// 0x00 followed by four 0xFF octets sizes as 4. A value that is not exactly one SEQUENCE fails all
// three parts.
TEST(TExtensions, AuthorityKeyIdentifierShapes) {
    const Bytes names = tlv(0xA1, tlv(0x86, text("x")));
    struct Case {
        const char* what;
        Bytes aki;
        long part0, part1, part2;
    } cases[] = {
        {"key identifier only", tlv(0x30, tlv(0x80, {1})), 1, EXTN_ERR_ELEMENT, EXTN_ERR_ELEMENT},
        {"key id and [1] without serial", tlv(0x30, cat({tlv(0x80, {1}), names})), 1, EXTN_ERR_ELEMENT,
         EXTN_ERR_FIELD_TYPE},
        {"three, third not [2]", tlv(0x30, cat({tlv(0x80, {1}), names, tlv(0xA2, {})})), 1, EXTN_ERR_FIELDS,
         EXTN_ERR_AKI_SERIAL},
        {"issuer and serial without key id", tlv(0x30, cat({names, tlv(0x82, {0x00, 0xFF, 0xFF, 0xFF, 0xFF})})),
         EXTN_ERR_CONTENT, static_cast<long>(names.size()), 4},
        {"value not a SEQUENCE", tlv(0x04, {1}), EXTN_ERR_ABSENT, EXTN_ERR_ABSENT, EXTN_ERR_ABSENT},
        {"value of two elements", cat({tlv(0x30, {}), tlv(0x30, {})}), EXTN_ERR_ABSENT, EXTN_ERR_ABSENT,
         EXTN_ERR_ABSENT},
    };
    for (const Case& c : cases) {
        TExtensions e;
        ASSERT_EQ(load(e, exts({ext(35, c.aki)})), 0) << c.what;
        EXPECT_EQ(e.GetAuthKeyIDPartSize(0), c.part0) << c.what;
        EXPECT_EQ(e.GetAuthKeyIDPartSize(1), c.part1) << c.what;
        EXPECT_EQ(e.GetAuthKeyIDPartSize(2), c.part2) << c.what;
    }
}

// The whole list loads even though each value is malformed, so errors appear only from the
// individual getters.
TEST(TExtensions, MalformedValuesAndLimits) {
    const Bytes der = exts({
        ext(15, tlv(0x04, {0, 1})),                     // not a BIT STRING
        ext(37, tlv(0x30, {})),                         // empty EKU
        ext(32, tlv(0x30, cat({tlv(0x30, oid({0x2A, 3})), tlv(0x30, {})}))),  // second policy empty
        ext(24, tlv(0x18, text("2049010100Z"))),        // 11 characters
        ext(14, cat({tlv(0x04, {1}), tlv(0x04, {2})})), // two elements
        ext(19, tlv(0x30, tlv(0x04, {1}))),             // neither BOOLEAN nor INTEGER
    });
    TExtensions e;
    ASSERT_EQ(load(e, der), 0);
    unsigned int bits = 1;
    EXPECT_EQ(e.GetKeyUsage(&bits), EXTN_ERR_SHAPE);
    EXPECT_EQ(bits, 0u);
    char** list = nullptr;
    int count = -1;
    EXPECT_EQ(e.GetExtenKeyUsage(&list, &count), EXTN_ERR_CONTENT);
    EXPECT_EQ(count, 0);
    // Unlike the EKU getter, this failure leaves count at 2.
    EXPECT_EQ(e.GetCertPolicies(&list, &count), EXTN_ERR_ELEMENT);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(list[0], "1.2.3");  // kept until the next call
    char date[16];
    EXPECT_EQ(e.GetInvalidityDate(date), EXTN_ERR_CONTENT);
    EXPECT_EQ(e.GetSubjectKeyIDSize(), EXTN_ERR_SHAPE);
    bool ca = false;
    int path = 0;
    EXPECT_EQ(e.GetBasicConstraints(&ca, &path), EXTN_ERR_CONTENT);

    // A hold-instruction OID whose text exceeds 255 characters is cut to 255.
    Bytes arcs{0x2A};
    // Each 0x81 0x80 0x00 group is one base-128 arc of 16384: five digits and a dot. So 100 arcs
    // give far more than 255 characters after the leading 0x2A.
    for (int i = 0; i < 100; ++i) {
        arcs.push_back(0x81);
        arcs.push_back(0x80);
        arcs.push_back(0x00);
    }
    TExtensions h;
    ASSERT_EQ(load(h, exts({ext(23, tlv(0x06, arcs))})), 0);
    char hold[256];
    ASSERT_EQ(h.GetHoldInstuctionCode(hold), 0);
    EXPECT_EQ(std::strlen(hold), 255u);
    EXPECT_EQ(std::string(hold, 4), "1.2.");
}
