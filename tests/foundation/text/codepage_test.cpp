// Code pages against glibc iconv, the Kazakh table, UTF-8 decoding and encoding, the
// automatic choice, bounded outputs, the UTF-8 test and the unescapers.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codepage.h"
#include "support/pki/hex.h"

using zelto::test::from_hex;
using zelto::test::to_hex;

namespace {

std::string hexs(const std::string& s) { return to_hex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
std::string bytes(const char* hex) {
    auto v = from_hex(hex);
    return std::string(v.begin(), v.end());
}

// iconv's conversion of in between two charsets; "" when iconv refuses it.
std::string iconv_convert(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return "no-iconv";
    std::string src = in;
    char out[64];
    char* ip = src.data();
    char* op = out;
    size_t il = src.size(), ol = sizeof out;
    const size_t rc = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    return rc == static_cast<size_t>(-1) ? "" : std::string(out, static_cast<size_t>(op - out));
}

std::string to_utf8(const std::string& s, int cp) {
    std::vector<char> out(3 * s.size() + 1);
    str2utf_cp_n(s.c_str(), out.data(), out.size(), cp);
    return out.data();
}

std::string from_utf8(const std::string& s, int cp) {
    std::vector<char> out(s.size() + 1);
    utf2str_cp(s.c_str(), out.data(), cp);
    return out.data();
}

}  // namespace

TEST(CodePage, EveryOctetAgainstIconvBothWays) {
    const std::pair<int, const char*> pages[] = {{0, "ISO-8859-1"}, {2, "KOI8-R"}, {3, "CP1251"}, {4, "RK1048"}};
    for (auto [cp, name] : pages) {
        for (int b = 0x80; b <= 0xFF; ++b) {
            const std::string octet(1, static_cast<char>(b));
            const std::string mine = to_utf8(octet, cp);
            if (b == 0x98 && cp != 0 && cp != 2) {  // undefined in the Windows-1251 based pages
                EXPECT_EQ(hexs(mine), "efbfbd") << name;
                EXPECT_EQ(iconv_convert("UTF-8", name, octet), "") << name;
                EXPECT_EQ(hexs(from_utf8(mine, cp)), "98");
                continue;
            }
            const std::string oracle = iconv_convert("UTF-8", name, octet);
            ASSERT_NE(oracle, "no-iconv") << name;
            ASSERT_FALSE(oracle.empty()) << name << " " << b;
            EXPECT_EQ(hexs(mine), hexs(oracle)) << name << " octet " << std::hex << b;
            EXPECT_EQ(hexs(from_utf8(oracle, cp)), hexs(octet)) << name << " octet " << std::hex << b;
        }
    }
}

TEST(CodePage, KazakhTableIsWindows1251WithKazakhLetters) {
    const std::map<int, unsigned> kazakh = {
        {0x80, 0x04B0}, {0x81, 0x0492}, {0x83, 0x0493}, {0x8A, 0x04E8}, {0x8C, 0x04A2}, {0x8D, 0x049A}, {0x8E, 0x04BA},
        {0x8F, 0x04AE}, {0x90, 0x04B1}, {0x9A, 0x04E9}, {0x9C, 0x04A3}, {0x9D, 0x049B}, {0x9E, 0x04BB}, {0x9F, 0x04AF},
        {0xA3, 0x0496}, {0xA5, 0x04B2}, {0xB4, 0x04B3}, {0xBC, 0x0497}, {0xBD, 0x04D8}, {0xBE, 0x04D9}};
    for (int b = 0x80; b <= 0xFF; ++b) {
        const char text[2] = {static_cast<char>(b), 0};
        wchar_t w[2];
        str2wcs(text, w);
        auto it = kazakh.find(b);
        if (it != kazakh.end()) {
            EXPECT_EQ(static_cast<unsigned>(w[0]), it->second) << std::hex << b;
        } else {
            wchar_t ru[2];
            str2wcs_cp(text, ru, CP_CP1251);
            EXPECT_EQ(w[0], ru[0]) << std::hex << b;
        }
        char back[2];
        wcs2str_cp(w, 1, back, CP_CP1251_KZ);
        EXPECT_EQ(static_cast<unsigned char>(back[0]), b);
    }
}

TEST(CodePage, ConversionEdgeCases) {
    struct Case {
        const char* in;  // hex
        int cp;          // -2: utf2str (automatic), else str2utf_cp with this page
        const char* out;
    } cases[] = {
        {"c0", 1, "d090"},      {"80", 1, "d2b0"},     {"80", 3, "d082"},   {"9841", 1, "efbfbd41"},
        {"414243", 1, "414243"}, {"d2b0", -2, "80"},   {"d082", -2, "80"},  {"c3a9", -2, "e9"},
        {"c020", -2, "c020"},   // not UTF-8: unchanged
        {"d090d2b0", -2, "c080"},
        {"e284960a", -2, "b90a"},  // U+2116 is in the Kazakh table at B9
        {"f09f9880", -2, "3f"},    // a character no page holds
    };
    for (const auto& c : cases) {
        std::string in = bytes(c.in);
        std::string got = c.cp == -2 ? from_utf8(in, CP_AUTO) : [&] {
            std::vector<char> out(2 * in.size() + 1, 'x');
            str2utf_cp(in.c_str(), out.data(), c.cp);
            return std::string(out.data());
        }();
        EXPECT_EQ(hexs(got), c.out) << c.in;
    }
    // Automatic choice: KOI8-R only when the Windows pages lack a character.
    const wchar_t box[] = {0x2500, 0x0410, 0};
    char out[3];
    wcs2str(box, -1, out);
    EXPECT_EQ(hexs(out), "80e1");
    const wchar_t kz1048[] = {0x04B0, 0x0402, 0};  // U+0402 is not in the Kazakh table
    wcs2str(kz1048, -1, out);
    EXPECT_EQ(hexs(out), "a180");
    EXPECT_STREQ(utf2str(nullptr, out), "");
    EXPECT_STREQ(str2utf("x", nullptr), "");
}

TEST(CodePage, OutputStopsAtCharacterBoundaryWithItsTerminator) {
    // B9 is U+2116: three octets of UTF-8 from one octet of input. The caller's buffer of
    // 2n + 1 octets gets whole characters and a terminating 0, never a partial character.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"b9", ""},          {"98", ""},         {"b941", "e2849641"},  {"b9b9", "e28496"},
                 {"b9b9b9", "e28496e28496"}, {"41b9", "41e28496"}, {"c0c1", "d090d091"}};
    for (const auto& c : cases) {
        std::string in = bytes(c.in);
        std::vector<char> buf(2 * in.size() + 1 + 4, 'x');
        str2utf(in.c_str(), buf.data());
        EXPECT_EQ(hexs(buf.data()), c.out) << c.in;
        for (size_t i = 2 * in.size() + 1; i < buf.size(); ++i) EXPECT_EQ(buf[i], 'x') << "wrote past the bound";
    }
    // A buffer sized for three octets per character holds every text whole.
    EXPECT_EQ(hexs(to_utf8(bytes("98"), CP_CP1251_KZ)), "efbfbd");
    char small[4];
    str2utf_cp_n("\xb9\xb9", small, sizeof small, CP_CP1251_KZ);
    EXPECT_EQ(hexs(small), "e28496");
    // The in-place form stays within its bound too.
    char place[8] = "\xb9\xb9\xb9";
    anyToUtf8_n(place, sizeof place);
    EXPECT_EQ(hexs(place), "e28496e28496");
    char again[16] = "\xc0\xc1";
    anyToUtf8(again);
    EXPECT_EQ(hexs(again), "d090d091");
    anyToStr(again);
    EXPECT_EQ(hexs(again), "c0c1");
}

TEST(Utf8, DecodeOneCharacter) {
    struct Case {
        const char* in;
        int len;
        unsigned value;
    } cases[] = {
        {"41", 1, 0x41},        {"", 1, 0},
        {"d090", 2, 0x410},     {"e28496", 3, 0x2116},
        {"f09f9880", 4, 0x1F600}, {"f888808080", 5, 0x200000},
        {"fc8480808080", 6, 0x4000000},
        {"e08080", -1, 0},      {"f0808080", -1, 0},  // overlong
        {"c080", -1, 0},        {"c1bf", -1, 0},      // C0 and C1 only start overlong forms
        {"80", -1, 0},          {"fe", -1, 0},        {"ff", -1, 0},
        {"d0", -1, 0},          {"e284", -1, 0},      {"d041", -1, 0},
    };
    for (const auto& c : cases) {
        std::string in = bytes(c.in);
        wchar_t w = 0x7777;
        EXPECT_EQ(utf8_to_wc(&w, in.c_str()), c.len) << c.in;
        if (c.len > 0) {
            EXPECT_EQ(static_cast<unsigned>(w), c.value) << c.in;
        }
    }
    EXPECT_EQ(utf8_to_wc(nullptr, nullptr), 1);
}

TEST(Utf8, TextsAndCounts) {
    wchar_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(utf2wcs("a\xd0\x90z", nullptr, 0), 3);
    EXPECT_EQ(utf2wcs("a\xd0\x90z", out, 2), 2);  // count reached: no terminator
    EXPECT_EQ(out[2], 9);
    EXPECT_EQ(utf2wcs("a\xd0\x90z", out, 4), 3);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(utf2wcs("a\xc0\x80", out, 4), -1);
    EXPECT_EQ(utf2wcs(nullptr, out, 4), 0);

    EXPECT_EQ(wc_to_utf8(nullptr, 0x2116, 6), 3);
    char buf[8] = "zzzzzzz";
    EXPECT_EQ(wc_to_utf8(buf, 0x2116, 2), 0);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(wc_to_utf8(buf, 0x1F600, 4), 4);
    EXPECT_EQ(wc_to_utf8(buf, 0xD800, 3), 3);  // a lone surrogate becomes U+FFFD
    EXPECT_EQ(hexs(std::string(buf, 3)), "efbfbd");

    const wchar_t text[] = {'a', 0x410, 0x2116, 0};
    EXPECT_EQ(wcs2utf(text, nullptr, 0), 6);
    char w6[6];
    EXPECT_EQ(wcs2utf(text, w6, 6), 6);  // fits exactly: no terminator
    EXPECT_EQ(hexs(std::string(w6, 6)), "61d090e28496");
    char w7[7];
    EXPECT_EQ(wcs2utf(text, w7, 7), 6);
    EXPECT_EQ(w7[6], 0);
    char w5[5] = "zzzz";
    EXPECT_EQ(wcs2utf(text, w5, 5), 5);  // the last character does not fit: zero-filled
    EXPECT_EQ(hexs(std::string(w5, 5)), "61d0900000");
}

TEST(Utf8, Validators) {
    struct Case {
        const char* hex;
        bool utf8;
    } cases[] = {{"", false},       {"41", true},        {"c080", false},   {"c3a9", true},  {"e0a080", true},
                 {"f48fbfbf", true},  {"f5808080", false}, {"c341", false}, {"80", false},   {"ff", false},
                 // A sequence cut short by the end of the text: 8-bit text such as a cp1251
                 // name whose last letter is its only high octet ("Petrov \xC2").
                 {"c3", false},     {"e28496c3", false}, {"f48fbf", false}, {"506574726f7620c2", false}};
    for (const auto& c : cases) {
        std::string in = bytes(c.hex);
        EXPECT_EQ(isUtf8(in.c_str()) != 0, c.utf8) << c.hex;
        EXPECT_EQ(isUtf8(in.c_str(), in.size()), c.utf8) << c.hex;
    }
    // The counted form looks at len octets only, a zero octet included.
    EXPECT_TRUE(isUtf8("\xd0\x90\xff", 2));
    EXPECT_TRUE(isUtf8(std::string("a\0b", 3).c_str(), 3));
    EXPECT_FALSE(isUtf8(nullptr));
}

TEST(CodePage, Utf16AndUnescape) {
    const unsigned char le[] = {0x41, 0x00, 0x10, 0x04, 0x00, 0x0D, 0x7F};
    wchar_t w[3];
    EXPECT_EQ(bin2wcs(le, 7, w), 3);
    EXPECT_EQ(w[0], L'A');
    EXPECT_EQ(w[1], 0x410);
    EXPECT_EQ(w[2], 0x0D);  // a swapped carriage return is repaired
    unsigned char back[6];
    EXPECT_EQ(wcs2bin(w, 3, back), 3);
    EXPECT_EQ(to_hex(back, 6), "410010040d00");

    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"a\\tb", "a\tb"},  {"\\x", "\\x"},     {"\\\\", "\\"},   {"end\\", "end\\"},
                 {"q\\\"\\'", "q\"'"}, {"ab\\0cd", "ab"}, {"\\a\\b\\f\\n\\r\\v", "\a\b\f\n\r\v"}};
    for (const auto& c : cases) {
        std::string s = c.in;
        EXPECT_STREQ(str_back_slashes_unescape(s.data()), c.out) << c.in;
        std::wstring ws(s.begin(), s.end());
        std::wstring win(c.in, c.in + std::strlen(c.in));
        std::wstring wout(c.out, c.out + std::strlen(c.out));
        EXPECT_EQ(std::wstring(wcs_back_slashes_unescape(win.data())), wout) << c.in;
    }
}
