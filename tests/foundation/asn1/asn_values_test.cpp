// ASN.1 value conversions: OIDs against X.690, the INTEGER and BIT STRING helpers, the
// tokeniser and the BMPString / UniversalString forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "asn_values.h"
#include "support/pki/hex.h"

using zelto::test::from_hex;
using zelto::test::to_hex;

namespace {

std::string encode_oid(const std::string& text, long outsize = ASN_OID_CONTENT_MAX) {
    unsigned char out[1024];
    const long n = asn_setOID_n(text.c_str(), out, outsize);
    return n < 0 ? "fail" : to_hex(out, static_cast<size_t>(n));
}

std::string decode_oid(const std::string& hex) {
    auto c = from_hex(hex);
    char out[ASN_OID_TEXT_MAX];
    const char* r = asn_getOID(c.data(), static_cast<long>(c.size()), out);
    return r ? r : "null";
}

}  // namespace

TEST(AsnOid, TextAndContentBothWays) {
    struct Case {
        const char* text;
        const char* hex;
    } cases[] = {
        {"1.2.840.113549.1.1.11", "2a864886f70d01010b"},
        {"2.5.4.3", "550403"},
        {"1.2.128", "2a8100"},
        {"1.2.2097152", "2a81808000"},
        {"1.2.0", "2a00"},
        {"0.39", "27"},
        {"1.39", "4f"},
        {"2.39", "77"},
        {"2.40", "78"},  // X.690: first subidentifier 120 is 2.40
        {"2.999.3", "883703"},
        {"1.2.268435456", "2a8180808000"},  // 2^28 needs five groups
        {"1.2.18446744073709551615", "2a81ffffffffffffffff7f"},
        {"1.2.643.2.2.19", "2a850302021" "3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_oid(c.text), c.hex) << c.text;
        EXPECT_EQ(decode_oid(c.hex), c.text) << c.hex;
    }
}

TEST(AsnOid, LenientTextAndRefusedText) {
    // Empty pieces are skipped; a piece without leading digits counts as 0.
    EXPECT_EQ(encode_oid("1..2.3"), "2a03");
    EXPECT_EQ(encode_oid("1.2.x"), "2a00");
    EXPECT_EQ(encode_oid(""), "");
    const std::string huge = "1.2." + std::string(400, '9');  // more digits than any OID text holds
    for (const std::string& bad : {std::string("1"), std::string("3.1"), std::string("1.40"), std::string("0.40"),
                                  std::string("1.2.-5"), huge})
        EXPECT_EQ(encode_oid(bad), "fail") << bad;
    std::string many = "1.2";
    for (int i = 0; i < 62; ++i) many += ".1";
    EXPECT_NE(encode_oid(many), "fail");  // 64 arcs
    EXPECT_EQ(encode_oid(many + ".1"), "fail");
    // 64 arcs of 2^32 do not fit the 128-octet content buffer of the unbounded form.
    std::string big = "1.2";
    for (int i = 0; i < 62; ++i) big += ".4294967296";
    EXPECT_EQ(encode_oid(big), "fail");
    EXPECT_NE(encode_oid(big, 1024), "fail");
}

TEST(AsnOid, LargeArcsAndLimits) {
    // Arcs beyond 64 bits: a 128-bit UUID arc, and 2^64 under the first arc 2.
    for (const std::string text : {"2.25.329800735698586629295641978511506172918", "2.18446744073709551616.1",
                                   "1.2.18446744073709551616"}) {
        const std::string hex = encode_oid(text);
        ASSERT_NE(hex, "fail") << text;
        EXPECT_EQ(decode_oid(hex), text);
    }
    EXPECT_EQ(encode_oid("1.2.18446744073709551616"), "2a82808080808080808000");
    // A first subidentifier of 2^70 is 2.(2^70 - 80).
    EXPECT_EQ(decode_oid("8180808080808080808000"), "2.1180591620717411303344");
    // Unterminated last arc: reading stops at the end of the content.
    EXPECT_EQ(decode_oid("2a86"), "1.2.6");
    EXPECT_EQ(asn_getOID(nullptr, 0, nullptr), nullptr);
    unsigned char one = 0x2a;
    char out[ASN_OID_TEXT_MAX];
    EXPECT_EQ(asn_getOID(&one, 0, out), nullptr);
    EXPECT_EQ(asn_sizeOID(&one, 0), 0);
    EXPECT_EQ(asn_sizeOID(&one, 1), 3);
    // A long OID stops growing once its text passes 256 characters, at an arc boundary.
    std::vector<unsigned char> longoid(1, 0x2a);
    for (int i = 0; i < 200; ++i) longoid.insert(longoid.end(), {0x81, 0x80, 0x00});
    const char* text = asn_getOID(longoid.data(), static_cast<long>(longoid.size()), out);
    ASSERT_NE(text, nullptr);
    EXPECT_GT(std::strlen(text), 256u);
    EXPECT_LT(std::strlen(text), static_cast<size_t>(ASN_OID_TEXT_MAX));
    EXPECT_EQ(asn_sizeOID(longoid.data(), static_cast<long>(longoid.size())), static_cast<long>(std::strlen(text)));
    EXPECT_EQ(std::string(text).back(), '4');  // ends with a whole "16384"
}

TEST(AsnInteger, MinimalContentAndBack) {
    struct Case {
        unsigned v;
        const char* hex;
    } cases[] = {{0, "00"},           {127, "7f"},         {128, "0080"},        {255, "00ff"},
                 {256, "0100"},       {0x7fff, "7fff"},    {0x8000, "008000"},   {0xffffff, "00ffffff"},
                 {0x1000000, "01000000"}, {0x80000000u, "0080000000"}, {0xffffffffu, "00ffffffff"}};
    for (const auto& c : cases) {
        unsigned char out[5];
        long len = 0;
        asn_int2asn(c.v, out, &len);
        EXPECT_EQ(to_hex(out, static_cast<size_t>(len)), c.hex) << c.v;
        unsigned back = 1;
        EXPECT_EQ(asn_asn2int(out, len, &back), c.v);
        EXPECT_EQ(back, c.v);
    }
    auto six = from_hex("aabbccddeeff");  // leading octets shift out
    EXPECT_EQ(asn_asn2int(six.data(), 6, nullptr), 0xccddeeffu);
    EXPECT_EQ(asn_asn2int(six.data(), 0, nullptr), 0u);
}

TEST(AsnBitString, UnusedBits) {
    const std::pair<unsigned char, unsigned char> cases[] = {{0x00, 0}, {0x80, 7}, {0x06, 1}, {0x01, 0}, {0xf0, 4}};
    for (auto [octet, unused] : cases) EXPECT_EQ(asn_get_unused_bits(octet), unused) << int(octet);
}

TEST(AsnStrtok, ReentrantTokens) {
    char text[] = "..1.22..333.";
    char* save = nullptr;
    std::string got;
    for (char* t = asn_strtok(text, ".", &save); t; t = asn_strtok(nullptr, ".", &save)) got += std::string(t) + "|";
    EXPECT_EQ(got, "1|22|333|");
    EXPECT_EQ(save, nullptr);
    char other[] = "a";
    EXPECT_EQ(asn_strtok(other, ".", nullptr), nullptr);
}

TEST(AsnStrings, BmpAndUniversal) {
    auto bmp = from_hex("00410410");
    wchar_t w[3] = {0, 0, 0};
    bmp2wchar(bmp.data(), 4, w);
    EXPECT_EQ(w[0], L'A');
    EXPECT_EQ(w[1], static_cast<wchar_t>(0x410));
    wchar_t one[2] = {7, 7};
    bmp2wchar(bmp.data(), 3, one);  // a trailing odd octet is ignored
    EXPECT_EQ(one[0], L'A');
    EXPECT_EQ(one[1], 7);

    wchar_t in[] = {0x41, 0x410, 0x1F600};
    unsigned char out[12];
    wchar2bmp(in, 3, out);
    EXPECT_EQ(to_hex(out, 6), "00410410f600");  // above U+FFFF only the low 16 bits
    wchar2uni(in, 3, out);
    EXPECT_EQ(to_hex(out, 12), "00000041000004100001f600");
    wchar_t back[3];
    uni2wchar(out, 12, back);
    EXPECT_EQ(back[2], 0x1F600);
}
