// The C/O/CN view of a DN: normal form, comparison, common name and separator detection.
#include <algorithm>
#include <cstring>
#include <string>

#include "dn_norm.h"
#include "foundation/dn/dn_text.h"

namespace zelto::dn {

bool dn_text_fits(const char* text) { return bounded_len(text, DN_MAX_TEXT) <= DN_MAX_TEXT; }

namespace {

constexpr size_t npos = std::string::npos;

// The value of an attribute found at pos, up to the first separator (escaped or not).
std::string value_at(const std::string& s, size_t pos) {
    const size_t end = s.find_first_of(",;", pos);
    return s.substr(pos, end == npos ? npos : end - pos);
}

size_t find_either(const std::string& s, const char* upper, const char* lower) {
    const size_t p = find_attr(s, upper);
    return p != npos ? p : find_attr(s, lower);
}

// A DN prepared for compare_dn: blanks removed (only ' ', also inside values), one trailing
// ';' dropped, and the first of each lower- or mixed-case spelling of the three names that
// starts a part upper-cased; c, o and cn are where "C=", "O=" and "CN=" then first start a
// part (npos when none).
struct Comparable {
    std::string text;
    size_t c = npos, o = npos, cn = npos;
};

Comparable comparable(const char* in) {
    Comparable r;
    r.text = in;
    std::string& s = r.text;
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    if (!s.empty() && s.back() == ';') s.pop_back();

    // One walk over the part starts records the first part of every spelling.
    // Spellings: 0 "C=", 1 "c=", 2 "O=", 3 "o=", 4 "CN=", 5 "cN=", 6 "Cn=", 7 "cn=".
    size_t first[8];
    std::fill(std::begin(first), std::end(first), npos);
    const std::string_view v(s);
    auto at = [&v](size_t i) { return i < v.size() ? v[i] : '\0'; };
    for (size_t i = 0;;) {
        while (i < v.size() && is_ws(v[i])) ++i;
        const char c0 = at(i), c1 = at(i + 1);
        int k = -1;
        if ((c0 == 'C' || c0 == 'c') && c1 == '=') k = c0 == 'C' ? 0 : 1;
        else if ((c0 == 'O' || c0 == 'o') && c1 == '=') k = c0 == 'O' ? 2 : 3;
        else if ((c0 == 'C' || c0 == 'c') && (c1 == 'N' || c1 == 'n') && at(i + 2) == '=')
            k = 4 + (c0 == 'c' ? 1 : 0) + (c1 == 'n' ? 2 : 0);
        if (k >= 0 && first[k] == npos) first[k] = i;
        while (i < v.size() && !(is_sep(v[i]) && (i == 0 || v[i - 1] != '\\'))) ++i;
        if (i >= v.size()) break;
        ++i;
    }
    if (first[1] != npos) s[first[1]] = 'C';
    if (first[3] != npos) s[first[3]] = 'O';
    for (size_t k = 5; k < 8; ++k)
        if (first[k] != npos) s[first[k]] = 'C', s[first[k] + 1] = 'N';
    r.c = std::min(first[0], first[1]);
    r.o = std::min(first[2], first[3]);
    r.cn = std::min({first[4], first[5], first[6], first[7]});
    return r;
}

// Compares the texts from pa and pb until an equal ';' or the end of either.
int compare_from(const std::string& a, size_t pa, const std::string& b, size_t pb, int differ,
                 int a_shorter, int b_shorter) {
    while (pa < a.size() && pb < b.size()) {
        if (a[pa] != b[pb]) return differ;
        if (a[pa] == ';') return 0;
        ++pa, ++pb;
    }
    if (pa >= a.size() && pb < b.size() && b[pb] != ';') return a_shorter;
    if (pb >= b.size() && pa < a.size() && a[pa] != ';') return b_shorter;
    return 0;
}

bool cn_name(const char* p, const char* end) {
    while (p < end && (is_ws(*p) || *p == '=')) ++p;
    const char* q = p;
    while (q < end && !is_ws(*q) && *q != '=') ++q;
    return q - p == 2 && to_upper(p[0]) == 'C' && to_upper(p[1]) == 'N';
}

}  // namespace
}  // namespace zelto::dn

using namespace zelto::dn;

extern "C" {

int counts_symbol(const char* s, char c) {
    if (!s || !*s) return 0;
    int n = s[0] == c ? 1 : 0;
    for (size_t i = 1; s[i]; ++i)
        if (s[i] == c && s[i - 1] != '\\') ++n;
    return n;
}

char* find_not_escaped_char(const char* s, char c) {
    if (!s || c == '\0') return nullptr;
    if (s[0] == c) return const_cast<char*>(s);
    for (size_t i = 1; s[0] && s[i]; ++i)
        if (s[i] == c && s[i - 1] != '\\') return const_cast<char*>(s + i);
    return nullptr;
}

char get_dn_splitter(const char* dn) {
    const int e = counts_symbol(dn, '='), k = counts_symbol(dn, ','), s = counts_symbol(dn, ';');
    if (e == k || e == k + 1) return ',';
    if (e == s || e == s + 1) return ';';
    return 0;
}

int get_string_type(const char* s) {
    if (!s) return 0;
    const int e = counts_symbol(s, '=');
    if (e == 0) return std::strchr(s, '.') ? 2 : 0;
    if (e == 1) return 0;
    const int s1 = counts_symbol(s, ';'), k = counts_symbol(s, ',');
    if (e == s1 || e == s1 + 1 || e == k || e == k + 1 || e == s1 + k || e == s1 + k + 1) return 1;
    return 0;
}

int get_cn(const char* dn, char* out, size_t outsz, char sep) {
    if (!dn || !out || (sep != ',' && sep != ';')) return DN_ERR_ARG;
    clear_out(out, outsz);
    const char* p = dn;
    for (;;) {
        const char* eq = find_not_escaped_char(p, '=');
        if (!eq) return DN_ERR_NOT_FOUND;
        const char* next = find_not_escaped_char(eq + 1, sep);
        if (cn_name(p, eq + 1)) {
            const char* v = eq + 1;
            while (*v && (is_ws(*v) || *v == '=') && (!next || v < next)) ++v;
            const char* e = v;
            while (*e && !is_ws(*e) && *e != '=' && (!next || e < next)) ++e;
            if (!put_out(std::string_view(v, static_cast<size_t>(e - v)), out, outsz))
                return DN_ERR_TOO_LONG;
            return DN_OK;
        }
        if (!next) return DN_ERR_NOT_FOUND;
        p = next + 1;
    }
}

int dn2norm(char* dn) {
    if (!dn) return DN_ERR_ARG;
    if (!dn_text_fits(dn)) return DN_ERR_TOO_LONG;
    const std::string s(dn);
    const size_t c = find_either(s, "C=", "c=");
    const size_t o = find_either(s, "O=", "o=");
    if (c == npos || o == npos) return DN_ERR_NOT_FOUND;
    const size_t cn = find_either(s, "CN=", "cn=");
    std::string norm;
    if (cn != npos) {
        if (o > c && cn > o) return DN_OK;
        norm = "C=" + value_at(s, c + 2) + ";O=" + value_at(s, o + 2) + ";CN=" + value_at(s, cn + 3);
    } else {
        if (o > c) return DN_OK;
        norm = "C=" + value_at(s, c + 2) + ";O=" + value_at(s, o + 2);
    }
    // Written in place: a form longer than the text it replaces is refused.
    if (norm.size() > s.size()) return DN_ERR_TOO_LONG;
    std::memcpy(dn, norm.c_str(), norm.size() + 1);
    return DN_OK;
}

int compare_dn(const char* a, const char* b) {
    if (!a || !b) return DN_ERR_ARG;
    if (!dn_text_fits(a) || !dn_text_fits(b)) return DN_ERR_TOO_LONG;
    const Comparable x = comparable(a), y = comparable(b);
    const std::string &tx = x.text, &ty = y.text;

    if (x.c == npos || y.c == npos) return DN_CMP_C_MISSING;
    int rc = compare_from(tx, x.c, ty, y.c, DN_CMP_C_DIFFER, DN_CMP_C_A_SHORTER, DN_CMP_C_B_SHORTER);
    if (rc) return rc;

    if (x.o == npos || y.o == npos) return DN_CMP_O_MISSING;
    rc = compare_from(tx, x.o, ty, y.o, DN_CMP_O_DIFFER, DN_CMP_O_A_SHORTER, DN_CMP_O_B_SHORTER);
    if (rc) return rc;

    if (x.cn == npos && y.cn == npos) return DN_CMP_EQUAL;
    if (y.cn == npos) return DN_CMP_CN_ONLY_A;
    if (x.cn == npos) return DN_CMP_CN_ONLY_B;
    return compare_from(tx, x.cn, ty, y.cn, DN_CMP_CN_DIFFER, DN_CMP_CN_A_SHORTER, DN_CMP_CN_B_SHORTER);
}

}  // extern "C"
