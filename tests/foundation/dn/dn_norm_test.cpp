// DN normal form, compare_dn codes, common name, host-like names and helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dn_norm.h"

namespace {

// dn2norm rewrites the copy in place; c_str cuts the result at the first NUL in case the rewrite
// made it shorter.
std::string norm(const char* dn, int* rc = nullptr) {
    std::string buf(dn);
    const int r = dn2norm(&buf[0]);
    if (rc) *rc = r;
    return buf.c_str();
}

// The normal form is C, O, CN with upper-case names and ';'; without a C part the text is left as
// it was and DN_ERR_NOT_FOUND is returned.
TEST(DnNorm, NormalForm) {
    struct Case {
        const char* in;
        int rc;
        const char* out;
    } cases[] = {
        {"CN=Ivan;O=Org;C=KZ", DN_OK, "C=KZ;O=Org;CN=Ivan"},
        {"cn=Ivan,o=Org,c=KZ", DN_OK, "C=KZ;O=Org;CN=Ivan"},
        {"C=KZ;O=Org", DN_OK, "C=KZ;O=Org"},
        {"O=Org,C=KZ", DN_OK, "C=KZ;O=Org"},
        {"CN=Ivan;O=Org", DN_ERR_NOT_FOUND, "CN=Ivan;O=Org"},
        {"C=KZ;O=Org;OU=Dept;CN=Ivan", DN_OK, "C=KZ;O=Org;OU=Dept;CN=Ivan"},  // in order: kept
        {"CN=Ivan;OU=Dept;O=Org;C=KZ", DN_OK, "C=KZ;O=Org;CN=Ivan"},          // rewrite drops OU
        // Names count only where a part starts: DC is not C, and text inside a value is not
        // an attribute.
        {"DC=KZ;O=Org;CN=Ivan", DN_ERR_NOT_FOUND, "DC=KZ;O=Org;CN=Ivan"},
        {"O=Org C=KZ", DN_ERR_NOT_FOUND, "O=Org C=KZ"},
        {"CN=Ivan; O=Org; DC=x; C=KZ", DN_OK, "C=KZ;O=Org;CN=Ivan"},
        {"CN=a\\;C=XX;O=Org;C=KZ", DN_OK, "C=KZ;O=Org;CN=a\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        int rc = -1;
        EXPECT_EQ(norm(c.in, &rc), c.out);
        EXPECT_EQ(rc, c.rc);
    }
    // Over the length limit the text is left unchanged and DN_ERR_TOO_LONG is returned.
    std::string big = "O=Org;C=" + std::string(4096, 'K');
    int rc = 0;
    EXPECT_EQ(norm(big.c_str(), &rc), big);
    EXPECT_EQ(rc, DN_ERR_TOO_LONG);
}

// C is compared first, then O, then CN, and the first difference gives the code; a value that is a
// prefix of the other gives a SHORTER code, and values compare case-sensitively.
TEST(DnNorm, CompareCodes) {
    struct Case {
        const char* a;
        const char* b;
        int code;
    } cases[] = {
        {"CN=Ivan; O=Org; C=KZ", "C=KZ;O=Org;CN=Ivan", DN_CMP_EQUAL},
        {"cn=Ivan;o=Org;c=KZ", "C=KZ;O=Org;CN=Ivan", DN_CMP_EQUAL},
        {"C=KZ;O=Org;CN=Ivan;", "C=KZ;O=Org;CN=Ivan", DN_CMP_EQUAL},
        {"C=KZ;O=Org;cN=Ivan", "C=KZ;O=Org;Cn=Ivan", DN_CMP_EQUAL},
        {"o=Org;c=KZ", "C=KZ;O=Org", DN_CMP_EQUAL},
        // The first part of any spelling is the attribute, as after upper-casing.
        {"cn=Ivan;C=KZ;O=Org;CN=x", "C=KZ;O=Org;CN=Ivan", DN_CMP_EQUAL},
        {"c=KZ;C=RU;O=Org", "C=KZ;O=Org", DN_CMP_EQUAL},
        {"C=KZ;O=Org", "C=KZ;O=Org", DN_CMP_EQUAL},
        {"C=RU;O=Org;CN=Ivan", "C=KZ;O=Org;CN=Ivan", DN_CMP_C_DIFFER},
        {"C=K;O=Org;CN=Ivan", "C=KZ;O=Org;CN=Ivan", DN_CMP_C_DIFFER},
        {"C=K", "C=KZ;O=Org;CN=Ivan", DN_CMP_C_A_SHORTER},
        {"C=KZ", "C=K", DN_CMP_C_B_SHORTER},
        {"O=Org;CN=Ivan", "C=KZ;O=Org;CN=Ivan", DN_CMP_C_MISSING},
        {"DC=KZ;O=Org;CN=Ivan", "C=KZ;O=Org;CN=Ivan", DN_CMP_C_MISSING},
        {"C=KZ;O=Orh;CN=Ivan", "C=KZ;O=Org;CN=Ivan", DN_CMP_O_DIFFER},
        {"C=KZ;O=Or", "C=KZ;O=Org", DN_CMP_O_A_SHORTER},
        {"C=KZ;O=Orgs", "C=KZ;O=Org", DN_CMP_O_B_SHORTER},
        {"C=KZ;CN=Ivan", "C=KZ;O=Org;CN=Ivan", DN_CMP_O_MISSING},
        {"C=KZ;OU=Org;CN=Ivan", "C=KZ;O=Org;CN=Ivan", DN_CMP_O_MISSING},
        {"C=KZ;O=Org;CN=Ivan", "C=KZ;O=Org;CN=ivan", DN_CMP_CN_DIFFER},
        {"C=KZ;O=Org;CN=Iva", "C=KZ;O=Org;CN=Ivan", DN_CMP_CN_A_SHORTER},
        {"C=KZ;O=Org;CN=Ivan", "C=KZ;O=Org;CN=Iva", DN_CMP_CN_B_SHORTER},
        {"C=KZ;O=Org;CN=Ivan", "C=KZ;O=Org", DN_CMP_CN_ONLY_A},
        {"C=KZ;O=Org", "C=KZ;O=Org;CN=Ivan", DN_CMP_CN_ONLY_B},
        // Blanks go everywhere, also inside values; values end only at ';'.
        {"C=KZ;O=My Org;CN=Ivan", "C=KZ;O=MyOrg;CN=Ivan", DN_CMP_EQUAL},
        {"CN=Ivan,O=Org,C=KZ", "C=KZ,O=Org,CN=Ivan", DN_CMP_C_A_SHORTER},
        // An escaped separator never starts a part, so a value cannot smuggle in a CN.
        {"C=KZ;O=Org;OU=x\\;CN=Ivan", "C=KZ;O=Org;CN=Ivan", DN_CMP_CN_ONLY_B},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compare_dn(c.a, c.b), c.code);
    }
    // A null argument is refused with DN_ERR_ARG before any comparison.
    EXPECT_EQ(compare_dn(nullptr, "C=KZ"), DN_ERR_ARG);
    const std::string huge = "C=KZ;O=Org;CN=" + std::string(5000, 'x');
    EXPECT_EQ(compare_dn(huge.c_str(), huge.c_str()), DN_ERR_TOO_LONG);
}

TEST(DnNorm, CommonNameAndSeparators) {
    char out[64];
    // The CN is cut at the first blank, so "Ivan Petrov" gives "Ivan"; the name matches in any
    // case with blanks around '='.
    EXPECT_EQ(get_cn("C=KZ;O=Org;CN=Ivan Petrov", out, sizeof out, ';'), DN_OK);
    EXPECT_STREQ(out, "Ivan");
    EXPECT_EQ(get_cn("C=KZ; cn = Ivan", out, sizeof out, ';'), DN_OK);
    EXPECT_STREQ(out, "Ivan");
    // Only ';' is accepted as the separator here; '/' gives DN_ERR_ARG.
    EXPECT_EQ(get_cn("C=KZ;O=Org;CN=Ivan", out, sizeof out, '/'), DN_ERR_ARG);
    std::strcpy(out, "junk");
    EXPECT_EQ(get_cn("C=KZ;O=Org", out, sizeof out, ';'), DN_ERR_NOT_FOUND);
    EXPECT_STREQ(out, "");
    // DC is skipped as a different name and ACN is not read as CN, so a name counts only as a
    // whole word.
    EXPECT_EQ(get_cn("C=KZ;DC=x;CN=Ivan", out, sizeof out, ';'), DN_OK);
    EXPECT_STREQ(out, "Ivan");
    EXPECT_EQ(get_cn("C=KZ;ACN=x", out, sizeof out, ';'), DN_ERR_NOT_FOUND);
    char tiny[4];
    // "Ivan" and its terminator need five octets; on DN_ERR_TOO_LONG the buffer is left empty.
    EXPECT_EQ(get_cn("C=KZ;CN=Ivan", tiny, sizeof tiny, ';'), DN_ERR_TOO_LONG);
    EXPECT_STREQ(tiny, "");

    // Returns the one separator used, 0 when both appear, and ',' when there is none to see.
    EXPECT_EQ(get_dn_splitter("CN=Ivan,O=Org,C=KZ"), ',');
    EXPECT_EQ(get_dn_splitter("C=KZ;O=Org;CN=Ivan"), ';');
    EXPECT_EQ(get_dn_splitter("C=KZ;O=Org,CN=Ivan"), 0);
    EXPECT_EQ(get_dn_splitter("C=KZ"), ',');
    // 1 for a ';' DN, 2 for a dotted host name, 0 for a single part or plain text.
    EXPECT_EQ(get_string_type("C=KZ;O=Org;CN=Ivan"), 1);
    EXPECT_EQ(get_string_type("ivan.org.kz"), 2);
    EXPECT_EQ(get_string_type("CN=Ivan"), 0);
    EXPECT_EQ(get_string_type("Ivan"), 0);
    // The escaped comma is not counted, so ",a\,b," has two.
    EXPECT_EQ(counts_symbol(",a\\,b,", ','), 2);
    EXPECT_EQ(counts_symbol("", ','), 0);
    const char* s = "a\\=b=c";
    // Worked: in "a\=b=c" the '=' at index 2 is escaped, so the first bare one is at index 4.
    EXPECT_EQ(find_not_escaped_char(s, '='), s + 4);
    const char* t = "=x";
    EXPECT_EQ(find_not_escaped_char(t, '='), t);
    EXPECT_EQ(find_not_escaped_char("abc", '='), nullptr);
}

TEST(DnNorm, HostLikeNamesAndPaths) {
    char out[128];
    // Each host function is called on a buffer holding "junk", so every case also checks what is
    // left in out, including on failure.
    struct HostCase {
        int (*fn)(const char*, char*, size_t);
        const char* dn;
        int rc;
        const char* out;
    } cases[] = {
        {dn_to_host, "C=KZ;O=Org;CN=Ivan", DN_OK, ".Ivan"},
        {dn_to_host, "C=KZ;O=Org", DN_OK, ".Org.KZ"},
        {dn_to_host, "C=KZ;O=Org,CN=x", DN_ERR_NOT_FOUND, ""},
        {dn_to_host2, "C=KZ;O=Org;CN=a.b", DN_OK, ".b.a.Org.KZ"},
        {dn_to_host2, "C=KZ;OU=x", DN_ERR_NOT_FOUND, ""},
        {dn_to_host2, "C=KZ", DN_OK, "..KZ"},
        {dn_to_host2, "", DN_OK, ".."},
        {dn_to_host2, "C=KZ; =x", DN_HOST2_EMPTY_NAME, ""},
        {dn_to_host2, "C=KZ;O", DN_ERR_NOT_FOUND, ""},
        {dn_to_host2, "O=Org;CN=x", DN_ERR_NOT_FOUND, ""},
        {dn_to_host2, "C=KZ;O=Org;CN=Ivan;OU=ignored", DN_OK, ".Ivan.Org.KZ"},
        {dn_to_path, "CN=a.b, O=Org, C=KZ", DN_OK, "KZ.Org.a#2Eb"},
        {dn_to_path, "C=KZ;O=Org;CN=a.b", DN_OK, "KZ.Org.a#2Eb"},
        {dn_to_path, "O=Org", DN_PATH_BAD_DN, ""},
        {dn_to_path, "", DN_OK, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dn);
        std::strcpy(out, "junk");
        EXPECT_EQ(c.fn(c.dn, out, sizeof out), c.rc);
        EXPECT_STREQ(out, c.out);
    }
    // dn_to_mask also works in place, and fails when the escaped result cannot fit.
    EXPECT_STREQ(dn_to_mask("a b", out, sizeof out), "a#20b");
    char inplace[32] = "x.y";
    EXPECT_STREQ(dn_to_mask(inplace, inplace, sizeof inplace), "x#2Ey");
    char small[4] = "a b";
    EXPECT_EQ(dn_to_mask(small, small, sizeof small), nullptr);
    EXPECT_STREQ(cn_to_revs("a.b.c", out, sizeof out), "c.b.a");

    // Values come out upper-case, extra leading labels are joined in reverse into the CN, '@' and
    // a leading dot act as separators, and DN text is read as a DN.
    struct DnsCase {
        const char* name;
        const char* out;
    } dns[] = {
        {"ivan.org.kz", "C=KZ;O=ORG;CN=IVAN"},
        {"a.b.org.kz", "C=KZ;O=ORG;CN=B.A"},
        {"kz", "C=KZ"},
        {"org.kz", "C=KZ;O=ORG"},
        {"ivan@org.kz", "C=KZ;O=ORG;CN=IVAN"},
        {".Ivan.Org.KZ", "C=KZ;O=ORG;CN=IVAN"},
        {"cn=Ivan; o=Org; c=KZ;", "C=KZ;O=ORG;CN=IVAN"},
        {"", ""},
        {"...", ""},
    };
    for (const auto& c : dns) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(dns_to_dn(c.name, out, sizeof out), c.out);
    }
}

TEST(DnNorm, RelativesOfHostNames) {
    char out[64];
    // The child is the part in front of the parent's labels; several labels are reversed and their
    // dot escaped, and a child equal to its parent gives "MY".
    EXPECT_EQ(get_dns_child(".Org.KZ", ".Ivan.Org.KZ", out, sizeof out), DN_OK);
    EXPECT_STREQ(out, "Ivan");
    EXPECT_EQ(get_dns_child(".Org.KZ", ".a.b.Org.KZ", out, sizeof out), DN_OK);
    EXPECT_STREQ(out, "b#2Ea");
    EXPECT_EQ(get_dns_child(".Org.KZ", ".Org.KZ", out, sizeof out), DN_OK);
    EXPECT_STREQ(out, "MY");
    // An unrelated host gives DN_ERR_NO_DOMAIN and an empty buffer, while a DN as parent is
    // refused with DN_ERR_ARG.
    EXPECT_EQ(get_dns_child(".Org.KZ", ".Other.RU", out, sizeof out), DN_ERR_NO_DOMAIN);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(get_dns_child("C=KZ;O=Org", ".Ivan.Org.KZ", out, sizeof out), DN_ERR_ARG);

    // The same DN written in another order is its own son "MY"; a child one level down by CN
    // returns 1.
    EXPECT_EQ(get_son("C=KZ;O=Org", "O=Org;C=KZ", out, sizeof out), DN_OK);
    EXPECT_STREQ(out, "MY");
    EXPECT_EQ(get_son("C=KZ;O=Org", "C=KZ;O=Org;CN=Ivan", out, sizeof out), 1);
    EXPECT_EQ(get_son("C=KZ;O=Org", "C=KZ;O=Sub.Org", out, sizeof out), DN_OK);
    EXPECT_STREQ(out, "Sub");

    // is_root compares C and O only, so a different CN still gives 1.
    EXPECT_EQ(is_root("C=KZ;O=Org;CN=Ivan", "CN=Ivan,O=X,C=RU"), 0);
    EXPECT_EQ(is_root("C=KZ;O=Org;CN=Ivan", "C=KZ;O=Org;CN=Petr"), 1);
    EXPECT_EQ(is_root("C=KZ;O=Org,CN=Ivan", "C=KZ"), DN_ERR_NOT_FOUND);
    // Host text passes through unchanged and DN text becomes a host with a leading dot.
    EXPECT_EQ(fast_dn_to_dns("ivan.org.kz", out, sizeof out), DN_OK);
    EXPECT_STREQ(out, "ivan.org.kz");
    EXPECT_EQ(fast_dn_to_dns("C=KZ;O=Org", out, sizeof out), DN_OK);
    EXPECT_STREQ(out, ".Org.KZ");
    EXPECT_EQ(fast_dn_to_dns("Ivan", out, sizeof out), DN_ERR_NOT_FOUND);
    // The suffix test ignores case, and an empty parent has no children.
    EXPECT_EQ(is_host_child("org.KZ", "ivan.ORG.kz"), 1);
    EXPECT_EQ(is_host_child("org.kz", "kz"), 0);
    EXPECT_EQ(is_host_child("", "kz"), 0);
    // Returns a pointer into the input at its last two labels, and null when there are fewer than
    // two.
    EXPECT_STREQ(get_last2_domains("b.org.kz"), "org.kz");
    EXPECT_STREQ(get_last2_domains("org.kz"), "org.kz");
    EXPECT_EQ(get_last2_domains("kz"), nullptr);
    EXPECT_EQ(get_last2_domains("abc"), nullptr);
}

TEST(DnNorm, TextHelpers) {
    char out[32];
    // Fourteen digits become "YYYY/MM/DD hh:mm:ss", 19 characters; ten digits are too few, and a
    // 19-octet buffer leaves no room for the terminator.
    EXPECT_EQ(format_date_to_standard("20261214153000", out, sizeof out), DN_OK);
    EXPECT_STREQ(out, "2026/12/14 15:30:00");
    EXPECT_EQ(format_date_to_standard("2026121415", out, sizeof out), DN_ERR_NOT_FOUND);
    EXPECT_EQ(format_date_to_standard("20261214153000", out, 19), DN_ERR_TOO_LONG);

    char sp[] = " a\tb\r\n";
    // Blanks, tabs, CR and LF are all removed; nothing left gives DN_ERR_NOT_FOUND.
    EXPECT_EQ(clear_spaces(sp), DN_OK);
    EXPECT_STREQ(sp, "ab");
    char blank[] = " \t";
    EXPECT_EQ(clear_spaces(blank), DN_ERR_NOT_FOUND);
    EXPECT_EQ(clear_spaces(nullptr), DN_ERR_ARG);

    const char* dn = "  C=KZ;O=a\\;b;CN=x";
    const char *eq = nullptr, *next = nullptr;
    // Worked: after the two blanks, 'C' is at index 2 and '=' at 3, so eq is dn + 3 and the ';' at
    // index 6 ends the part.
    EXPECT_EQ(get_next_dnpart(dn, nullptr, &eq, &next, ';'), DN_OK);
    EXPECT_EQ(eq, dn + 3);
    EXPECT_EQ(next, dn + 6);
    // The next part starts at index 7, its escaped ';' at index 11 is skipped, and the part ends
    // at index 13.
    EXPECT_EQ(get_next_dnpart(dn, next + 1, &eq, &next, ';'), DN_OK);
    EXPECT_EQ(next, dn + 13);  // the escaped ';' is passed over
    // A part before the first separator that has no '=' makes the parse fail.
    EXPECT_EQ(get_next_dnpart("ab;c=d", nullptr, &eq, &next, ';'), DN_ERR_NOT_FOUND);
    EXPECT_EQ(get_next_dnpart("abc", nullptr, &eq, &next, ';'), DN_ERR_NOT_FOUND);

    char iso[16] = "a,b\\;c;d;";
    // Bare commas and inner ';' gain a backslash, already escaped ones stay, and the final ';' is
    // kept bare.
    EXPECT_EQ(isolate_non_separators(iso, sizeof iso, nullptr), DN_OK);
    EXPECT_STREQ(iso, "a\\,b\\;c\\;d;");
    char full[10] = "a,b,c,d";  // needs 10 octets with the terminator: one short
    EXPECT_EQ(isolate_non_separators(full, sizeof full, nullptr), DN_ERR_TOO_LONG);
    // On DN_ERR_TOO_LONG the text is left as it was.
    EXPECT_STREQ(full, "a,b,c,d");
    char nd[32] = "cn=a,b;o=x";
    EXPECT_EQ(normalize_dn(nd, sizeof nd, ';'), DN_OK);
    // Only the leading name is upper-cased, and both separators inside the value are escaped.
    EXPECT_STREQ(nd, "CN=a\\,b\\;o=x");
    char nd2[32] = "cn,a=b";
    EXPECT_EQ(normalize_dn(nd2, sizeof nd2, ','), DN_ERR_NOT_FOUND);

    char cs[] = "AbC";
    // The range ends before cs + 2, so only the first two characters change.
    EXPECT_EQ(change_string_case(cs, cs + 2, false), DN_OK);
    EXPECT_STREQ(cs, "abC");
    EXPECT_EQ(convert_string_case(cs, true), DN_OK);
    EXPECT_STREQ(cs, "ABC");
    EXPECT_EQ(convert_string_case(nullptr, true), -1);
    char rs[] = "a.b.c";
    replace_symbol_to(rs, '.', '/');
    EXPECT_STREQ(rs, "a/b/c");

    // The name must end with the extension; a dot in the directory part does not count, so
    // "dir.x/abc" gives 1.
    EXPECT_EQ(check_ext_equals("dir/a.b.cms", ".b.cms"), 0);
    EXPECT_EQ(check_ext_equals("a.b.cms", ".cms"), 0);
    EXPECT_EQ(check_ext_equals("dir.x/abc", ".x"), 1);
    EXPECT_NE(check_ext_equals("a.txt", ".cms"), 0);
    // Counts blanks and tabs from the index given; past the end of the string it gives 0.
    EXPECT_EQ(count_spaces_after("a  \tb", 1), 3);
    EXPECT_EQ(count_spaces_after("a", 5), 0);
    // Counts backward from index 4, taking indexes 4 and 3 and stopping at 'a'.
    EXPECT_EQ(count_spaces_before("  a  ", 4), 2);
    EXPECT_EQ(count_spaces_before("   ", 2), 2);  // s[0] is never counted
    EXPECT_TRUE(compare_caseinsen("Ivan", "iVAN"));
    EXPECT_FALSE(compare_caseinsen("Ivan", "Iva"));
    EXPECT_FALSE(compare_caseinsen(nullptr, "a"));
}

// Hostile text: over the length limit every function of the family refuses it; dangling
// escapes and invalid hex pairs are plain characters to it.
TEST(DnNorm, HostileText) {
    const std::string huge = "C=KZ;O=Org;CN=" + std::string(5000, 'x');
    std::string out(8192, '\0');
    struct Fn {
        const char* name;
        int (*fn)(const char*, char*, size_t);
    } fns[] = {{"dn_to_host", dn_to_host}, {"dn_to_host2", dn_to_host2}, {"dn_to_path", dn_to_path},
               {"get_dns_from_dn", get_dns_from_dn}};
    for (const auto& f : fns) {
        SCOPED_TRACE(f.name);
        out[0] = 'j';
        // Every function of the family refuses the same oversized DN and also clears out[0], which
        // was set to 'j'.
        EXPECT_EQ(f.fn(huge.c_str(), &out[0], out.size()), DN_ERR_TOO_LONG);
        EXPECT_EQ(out[0], '\0');
    }
    EXPECT_EQ(dns_to_dn(huge.c_str(), &out[0], out.size()), nullptr);
    EXPECT_EQ(dn_to_mask(std::string(2048, '.').c_str(), &out[0], out.size()), nullptr);
    EXPECT_EQ(get_son(huge.c_str(), "C=KZ;O=Org", &out[0], out.size()), DN_ERR_TOO_LONG);
    EXPECT_EQ(is_root(huge.c_str(), "C=KZ;O=Org"), DN_ERR_NOT_FOUND);  // a failed conversion

    // Just inside the limit the same DN is accepted.
    const std::string edge = "C=KZ;O=Org;CN=" + std::string(DN_MAX_TEXT - 14, 'x');
    ASSERT_EQ(edge.size(), static_cast<size_t>(DN_MAX_TEXT));
    EXPECT_EQ(compare_dn(edge.c_str(), edge.c_str()), DN_CMP_EQUAL);
    EXPECT_EQ(dn_to_host(edge.c_str(), &out[0], out.size()), DN_OK);
    // The host is a dot plus the CN value: 1 + (DN_MAX_TEXT - 14) = DN_MAX_TEXT - 13.
    EXPECT_EQ(std::strlen(out.c_str()), DN_MAX_TEXT - 13u);

    const char* dangling[] = {"C=KZ;O=Org;CN=Ivan\\", "C=KZ\\;O=Org", "C=\\zz;O=\\4;CN=\\"};
    for (const char* d : dangling) {
        SCOPED_TRACE(d);
        std::string copy(d);
        // The normal form never grows the text, even with dangling escapes.
        dn2norm(&copy[0]);
        EXPECT_LE(std::strlen(copy.c_str()), std::strlen(d));
        EXPECT_NE(compare_dn(d, "C=KZ;O=Org;CN=Ivan"), DN_ERR_TOO_LONG);
        // These calls carry no expectation; they only have to run on dangling escapes without
        // failing.
        dn_to_host(d, &out[0], out.size());
        dn_to_path(d, &out[0], out.size());
    }
    EXPECT_EQ(compare_dn("C=KZ;O=Org;CN=Ivan\\", "C=KZ;O=Org;CN=Ivan"), DN_CMP_CN_B_SHORTER);
    EXPECT_EQ(compare_dn("C=KZ\\;O=Org", "C=KZ;O=Org"), DN_CMP_C_DIFFER);
}

}  // namespace
