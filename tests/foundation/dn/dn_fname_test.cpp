// DN file names, masks, host and mail names, their escapes, and a random round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dn_fname.h"
#include "foundation/dn/dn_record.h"

namespace {

using zelto::dn::DnRecord;

// Maps a null result to "<null>" so nullable char pointers compare with EXPECT_EQ and print
// readably on failure.
std::string str(const char* p) { return p ? std::string(p) : std::string("<null>"); }

TEST(DnFname, ValueEscapes) {
    char out[64];
    // Strict encoding escapes the dot, the blank and the glob characters, non-strict leaves
    // "Iv*[a]!^?" as it is, and each encoding must decode back to the input.
    struct Case {
        const char* value;
        bool strict;
        const char* encoded;
    } cases[] = {
        {"a.b c", true, "a#jb#Wc"},
        {"\xC0\x80\xFF", true, "~0$0~-"},
        {"Iv*[a]!^?", false, "Iv*[a]!^?"},
        {"Iv*[a]!^?", true, "Iv#g#sa#u#X#v#q"},
        {"A-z_9", true, "A-z_9"},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(cn_encode(c.value, out, sizeof out, c.strict), c.encoded);
        // Decoding reads and writes the same buffer, so this also checks that cn_decode works in
        // place.
        EXPECT_STREQ(cn_decode(out, out, sizeof out), c.value);
    }
    EXPECT_STREQ(cn_decode("a#", out, sizeof out), "a-");   // an escape at the very end
    EXPECT_EQ(cn_decode("a#+b", out, sizeof out), nullptr);  // not a digit
    EXPECT_EQ(cn_decode("a#0b", out, sizeof out), nullptr);  // would cut the value at NUL
    char small[4];
    // "a b" strictly encoded needs more than four octets; the call fails and leaves an empty
    // string, not a cut one.
    EXPECT_EQ(cn_encode("a b", small, sizeof small, true), nullptr);
    EXPECT_STREQ(small, "");

    // Strict output holds only the digit symbols and the three escape characters.
    std::string all;
    // Every byte value except NUL, 255 in all, so the strict escape of each byte is exercised
    // once.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    std::string enc(all.size() * 2 + 1, '\0');
    ASSERT_NE(cn_encode(all.c_str(), &enc[0], enc.size(), true), nullptr);
    enc.resize(std::strlen(enc.c_str()));
    // Worked: 64 bytes stay one character and 191 become two, so 64 + 382 = 446 = 2 * 255 - 64,
    // which is why the buffer holds two characters per byte.
    EXPECT_EQ(enc.size(), 2 * all.size() - 64);  // the 64 name characters stay single
    for (char c : enc)
        EXPECT_TRUE(std::strchr(alp_x, c) || c == '#' || c == '$' || c == '~') << int(c);
    std::string dec(all.size() + 1, '\0');
    EXPECT_EQ(str(cn_decode(enc.c_str(), &dec[0], dec.size())), all);

    // hex_unescape works in place, drops the cut "%2" at the end and keeps a pair with non-hex
    // digits such as "%zz" unchanged.
    EXPECT_STREQ(hex_escape("a b", out, sizeof out), "a%20b");
    char h1[] = "a%2";
    EXPECT_STREQ(hex_unescape(h1), "a");
    char h2[] = "%41%zz%4a";
    EXPECT_STREQ(hex_unescape(h2), "A%zzJ");
    EXPECT_EQ(int_unhex('f'), 15);
    EXPECT_EQ(int_unhex('g'), -1);
    EXPECT_STREQ(cn2revs("a.b.c", out, sizeof out), "c.b.a");
    // Each bracket set, closed or not, becomes a single '?'.
    EXPECT_STREQ(Spec2Mask("a[bc]d[e", out, sizeof out), "a?d?");
}

TEST(DnFname, FileNamesAndMasks) {
    char out[128];
    // The name is the prefix character, the one-letter codes root first, then one dot-separated
    // value per code; the comma form is turned root first too.
    EXPECT_STREQ(dn2fname("C=KZ;O=Org;CN=Ivan", 'X', out, sizeof out), "Xcon.KZ.Org.Ivan");
    EXPECT_STREQ(dn2fname("CN=a.b c,C=KZ", 'X', out, sizeof out), "Xcn.KZ.a#jb#Wc");
    EXPECT_EQ(dn2fname("Ivan", 'X', out, sizeof out), nullptr);
    // A record with no parts has nothing to name, so the result is null and the buffer is emptied.
    _DN_INFO empty = {};
    std::strcpy(out, "junk");
    EXPECT_EQ(dns2fname(&empty, 'X', out, sizeof out), nullptr);
    EXPECT_STREQ(out, "");
    DnRecord ext;
    ASSERT_EQ(dn_info_ex("E=a@b,C=KZ", ext.get()), 0);
    EXPECT_EQ(dns2fname(ext.get(), 'X', out, sizeof out), nullptr);  // 'e' is no LDAP code
    EXPECT_EQ(dns2host(ext.get(), out, sizeof out), nullptr);

    // Level 1 puts '?' after the codes and level 2 puts '*', each followed by ".*"; any other
    // level is refused.
    EXPECT_STREQ(dn2mglob("C=KZ;O=Org;CN=Ivan", 'X', 1, out, sizeof out), "Xcon?.KZ.Org.Ivan.*");
    EXPECT_STREQ(dn2mglob("C=KZ;O=Org;CN=*", 'X', 2, out, sizeof out), "Xcon*.KZ.Org.*.*");
    EXPECT_STREQ(dns2mglob(&empty, 'X', 1, out, sizeof out), "X?.*");
    EXPECT_STREQ(dns2mglob(&empty, 'X', 2, out, sizeof out), "X*.*");
    EXPECT_EQ(dns2mglob(&empty, 'X', 0, out, sizeof out), nullptr);
    EXPECT_EQ(dns2mglob(&empty, 'X', 3, out, sizeof out), nullptr);

    // fname2dn drops a directory part, needs exactly one value per code, decodes escapes and
    // prints leaf first with LDAP names.
    struct Back {
        const char* fname;
        const char* dn;
    } back[] = {
        {"Xcon.KZ.Org.Ivan", "cn=Ivan,o=Org,c=KZ"},
        {"dir/sub/Xcon.KZ.Org.Ivan", "cn=Ivan,o=Org,c=KZ"},
        {"Xcn.KZ.a#jb#Wc", "cn=a.b c,c=KZ"},
        {"Xco.KZ.Org.Ivan", nullptr},  // three values for two codes
        {"Xc.K", "c=K"},
        {"Xcon", nullptr},
        {"Xe.x", nullptr},             // not an LDAP code
        {"Xn.a#+", nullptr},           // bad escape
        {"dir/Xc", nullptr},
        {".c.KZ", nullptr},
    };
    for (const auto& b : back) {
        SCOPED_TRACE(b.fname);
        EXPECT_EQ(str(fname2dn(b.fname, out, sizeof out)), str(b.dn));
    }
    // Thirty-two codes and thirty-two values, so the counts agree, yet the name is expected to be
    // refused.
    std::string deep = "X" + std::string(32, 'o');
    for (int i = 0; i < 32; ++i) deep += ".v";
    EXPECT_EQ(fname2dn(deep.c_str(), out, sizeof out), nullptr);
    EXPECT_STREQ(fname2host("Xcon.KZ.Org.Ivan", out, sizeof out), "Ivan.Org.KZ");
}

TEST(DnFname, HostAndMailNames) {
    char out[128];
    // The blank is escaped as hex_escape does, and the mail form puts the leaf before '@'.
    EXPECT_STREQ(dn2host("C=KZ;O=Org;CN=Iv an", out, sizeof out), "Iv%20an.Org.KZ");
    EXPECT_STREQ(dn2mail("C=KZ;O=Org;CN=Ivan", out, sizeof out), "Ivan@Org.KZ");
    _DN_INFO empty = {};
    // Unlike dns2fname, an empty record gives an empty host rather than null.
    EXPECT_STREQ(dns2host(&empty, out, sizeof out), "");
    // The last label is the country and the one before it the organisation; earlier labels are
    // joined in reverse into one CN, so "a.b" becomes "b.a"; '@' splits like a dot.
    struct Case {
        const char* host;
        const char* dn;
    } cases[] = {
        {"KZ", "c=KZ"},
        {"Org.KZ", "o=Org,c=KZ"},
        {"Ivan.Org.KZ", "cn=Ivan,o=Org,c=KZ"},
        {"Ivan@Org.KZ", "cn=Ivan,o=Org,c=KZ"},
        {"a.b.Org.KZ", "cn=b.a,o=Org,c=KZ"},
        {"Iv%20an.Org.KZ", "cn=Iv an,o=Org,c=KZ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_STREQ(host2dn(c.host, out, sizeof out), c.dn);
    }
}

TEST(DnFname, TemplatesToMasks) {
    char out[128];
    // A whole-part '*' becomes '*' among the codes and as a value, keep_sets 0 turns a bracket set
    // into '?', and a blank kept inside a value is escaped.
    struct Case {
        const char* tmpl;
        int keep_sets;
        const char* mask;
    } cases[] = {
        {"*,O=Org,C=KZ", 1, "Xco*.KZ.Org.*"},
        {"CN=Ivan,O=Org,*", 1, "X*on.*.Org.Ivan"},
        {"CN=Iv*", 1, "Xn.Iv*"},
        {"CN=Iv[ab]n,C=KZ", 1, "Xcn.KZ.Iv[ab]n"},
        {"CN=Iv[ab]n,C=KZ", 0, "Xcn.KZ.Iv?n"},
        {"  CN=Ivan, C=KZ ;", 1, "Xcn.KZ.Ivan"},
        {"* CN=Ivan", 1, "Xn*.Ivan*"},
        {"CN=Ivan *", 1, "Xn.Ivan#W*"},
        {"Ivan", 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpl);
        EXPECT_EQ(str(tmpl2mglob(c.tmpl, 'X', c.keep_sets, out, sizeof out)), str(c.mask));
    }
    // The mask would need about 960 characters, far more than the 128-octet buffer.
    const std::string longer = "CN=" + std::string(957, 'a');
    EXPECT_EQ(tmpl2mglob(longer.c_str(), 'X', 1, out, sizeof out), nullptr);
}

// Random DNs: dns2fname then fname2dn gives exactly the DN text dns2dn prints, and dn_info
// reads it back into the same parts (reversed only where the order rule says so).
TEST(DnFname, RandomRoundTrip) {
    // A fixed seed replays the same 2000 DNs on every run, so a failure can be reproduced.
    std::mt19937 rng(20261214);
    // Separators, escape and glob characters plus a spread of high bytes push values through every
    // escaping path.
    std::string alphabet = " .-_*?[]!^#$~%@/\"<>&'()abcXYZ019";
    for (int b = 0x80; b < 0x100; b += 7) alphabet += static_cast<char>(b);
    for (int iter = 0; iter < 2000; ++iter) {
        // One to 31 parts, each named by one of the first ten ldap_tokens and joined by ',' or ';'
        // at random.
        const int parts = 1 + static_cast<int>(rng() % 31);
        std::string dn;
        for (int i = 0; i < parts; ++i) {
            if (i) dn += rng() % 2 ? "," : ";";
            dn += ldap_tokens[rng() % 10].name;
            dn += '=';
            const int len = 1 + static_cast<int>(rng() % 12);
            std::string v;
            for (int k = 0; k < len; ++k) v += alphabet[rng() % alphabet.size()];
            v.front() = 'a';  // no outer blanks
            v.back() = 'z';
            dn += v;
        }
        SCOPED_TRACE(dn);
        DnRecord r1;
        ASSERT_EQ(dn_info(dn.c_str(), r1.get()), 0);
        ASSERT_EQ(r1->count, parts);

        std::vector<char> fname(4096), back(4096), printed(4096);
        ASSERT_NE(dns2fname(r1.get(), 'X', fname.data(), fname.size()), nullptr);
        ASSERT_NE(fname2dn(fname.data(), back.data(), back.size()), nullptr) << fname.data();
        ASSERT_NE(dns2dn(r1.get(), printed.data(), printed.size()), nullptr);
        // The file name, decoded, must print exactly as the record itself prints.
        EXPECT_STREQ(back.data(), printed.data());

        DnRecord r2;
        ASSERT_EQ(dn_info(back.data(), r2.get()), 0);
        ASSERT_EQ(r2->count, parts);
        // r1 keeps its codes root first, so reversing them gives the printed leaf-first order;
        // test_rev on that order decides whether the second parse keeps r1's order or flips it.
        std::string leaf_first(r1->type);
        std::reverse(leaf_first.begin(), leaf_first.end());
        const bool same_order = test_rev(leaf_first.c_str()) || parts == 1;
        for (int i = 0; i < parts; ++i) {
            const int j = same_order ? i : parts - 1 - i;
            EXPECT_EQ(r2->type[j], r1->type[i]);
            EXPECT_STREQ(r2->value[j], r1->value[i]);
        }
    }
}

}  // namespace
