/*
 * Compares a certificate's subject against a caller's question and answers with compare_dn's
 * codes. Both sides become SubjectRdns: the certificate through read_cert_name, and the question
 * through parse_dn_text or read_cert_name. compare_rdns then checks C, then O, then CN, and
 * returns the first code that is not DN_CMP_EQUAL before it checks multi-valued CN parts.
 * same_name and subject_cn_is use the same readers but compare values exactly instead of with
 * blanks removed. The cert_ entry points first cut the subject Name out of a whole certificate
 * with cert_subject_name, so an unreadable certificate reaches the comparison as an empty Name.
 */
#include "pki/subject/subject_match.h"

#include <cstring>
#include <string>
#include <string_view>

#include "dn_codes.h"
#include "pki/subject/subject_rdns.h"
#include "pki/subject/subject_text.h"

namespace zelto::pki {
namespace {

using Value = std::optional<std::string>;

// The codes of one compared type, as compare_dn names them.
struct TypeCodes {
    const char* oid;
    // only_a is returned when only the certificate holds the type, and only_b when only the
    // question does. C and O use one code for both cases.
    int differ, a_shorter, b_shorter, only_a, only_b;
};
constexpr TypeCodes kCountry{kOidCountry, DN_CMP_C_DIFFER, DN_CMP_C_A_SHORTER, DN_CMP_C_B_SHORTER,
                             DN_CMP_C_MISSING, DN_CMP_C_MISSING};
constexpr TypeCodes kOrganisation{kOidOrganisation, DN_CMP_O_DIFFER, DN_CMP_O_A_SHORTER, DN_CMP_O_B_SHORTER,
                                  DN_CMP_O_MISSING, DN_CMP_O_MISSING};
constexpr TypeCodes kCommonName{kOidCommonName, DN_CMP_CN_DIFFER, DN_CMP_CN_A_SHORTER, DN_CMP_CN_B_SHORTER,
                                DN_CMP_CN_ONLY_A, DN_CMP_CN_ONLY_B};

std::string without_blanks(const std::string& s) {
    std::string out;
    for (const char c : s)
        if (c != ' ') out += c;
    return out;
}

// DN_CMP_EQUAL, or the code of the first difference between a and b. A value that did not
// decode equals nothing.
int compare_values(const Value& a, const Value& b, const TypeCodes& codes) {
    // An undecodable value never compares equal, not even to another undecodable value.
    if (!a || !b) return codes.differ;
    const std::string x = without_blanks(*a), y = without_blanks(*b);
    if (x == y) return DN_CMP_EQUAL;
    // Blanks are dropped first, so "Acme" against "Acme Ltd" becomes "Acme" against "AcmeLtd". The
    // certificate's value is then a prefix, and a_shorter is returned.
    if (y.size() > x.size() && y.compare(0, x.size(), x) == 0) return codes.a_shorter;
    if (x.size() > y.size() && x.compare(0, y.size(), y) == 0) return codes.b_shorter;
    return codes.differ;
}

std::vector<const Value*> values_of(const SubjectRdns& rdns, const char* oid) {
    std::vector<const Value*> out;
    for (const SubjectRdn& rdn : rdns)
        for (const SubjectAttr& a : rdn)
            if (a.oid == oid) out.push_back(&a.value);
    return out;
}

int compare_type(const SubjectRdns& cert, const SubjectRdns& asked, const TypeCodes& codes) {
    const auto a = values_of(cert, codes.oid), b = values_of(asked, codes.oid);
    // Neither side holding the type counts as equal only for CN, whose two absence codes differ.
    // For C and O the check falls through and returns only_a.
    if (a.empty() && b.empty() && codes.only_a != codes.only_b) return DN_CMP_EQUAL;
    if (b.empty()) return codes.only_a;
    if (a.empty()) return codes.only_b;
    // Every certificate value is tested against every asked value, so two CNs in the certificate
    // must both equal the one asked.
    for (const Value* x : a)
        for (const Value* y : b)
            if (const int rc = compare_values(*x, *y, codes)) return rc;
    return DN_CMP_EQUAL;
}

bool holds(const SubjectRdn& rdn, const char* oid) {
    for (const SubjectAttr& a : rdn)
        if (a.oid == oid) return true;
    return false;
}

// Whether two parts hold the same attributes, in any order, values matched by equal.
template <typename Equal>
bool same_attrs(const SubjectRdn& a, const SubjectRdn& b, Equal equal) {
    if (a.size() != b.size()) return false;
    // used keeps one attribute of b from matching two attributes of a, and the first free match is
    // taken.
    std::vector<bool> used(b.size(), false);
    for (const SubjectAttr& x : a) {
        bool found = false;
        for (size_t i = 0; i < b.size() && !found; ++i) {
            if (used[i] || b[i].oid != x.oid || !equal(x.value, b[i].value)) continue;
            used[i] = found = true;
        }
        if (!found) return false;
    }
    return true;
}

// Whether two parts hold the same attributes, in any order, values compared as compare_dn does.
bool same_set(const SubjectRdn& a, const SubjectRdn& b) {
    // The CN codes only serve to get a yes or no here; any code other than equal means the values
    // differ.
    return same_attrs(a, b, [](const Value& x, const Value& y) { return compare_values(x, y, kCommonName) == 0; });
}

// A multi-valued part of the question that holds the CN is matched whole.
bool cn_parts_agree(const SubjectRdns& cert, const SubjectRdns& asked) {
    for (const SubjectRdn& q : asked) {
        if (q.size() < 2 || !holds(q, kOidCommonName)) continue;
        // With a question part CN+O, every certificate part that holds a CN must be that same set.
        // A certificate part holding CN alone fails.
        for (const SubjectRdn& c : cert)
            if (holds(c, kOidCommonName) && !same_set(c, q)) return false;
    }
    return true;
}

int compare_rdns(const std::optional<SubjectRdns>& cert, const std::optional<SubjectRdns>& asked) {
    if (!cert || !asked) return DN_CMP_C_MISSING;
    for (const TypeCodes* codes : {&kCountry, &kOrganisation, &kCommonName})
        if (const int rc = compare_type(*cert, *asked, *codes)) return rc;
    return cn_parts_agree(*cert, *asked) ? DN_CMP_EQUAL : DN_CMP_CN_DIFFER;
}

}  // namespace

int compare_subject(const uint8_t* name, size_t len, const char* dn) {
    if (!dn) return DN_ERR_ARG;
    return compare_rdns(read_cert_name(name, len), parse_dn_text(dn));
}

int compare_names(const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen) {
    if (!b) return DN_ERR_ARG;
    return compare_rdns(read_cert_name(a, aLen), read_cert_name(b, bLen));
}

bool same_name(const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen) {
    // Identical octets match without parsing, even when they would not parse.
    if (aLen == bLen && a && b && std::memcmp(a, b, aLen) == 0) return true;
    const auto x = read_cert_name(a, aLen), y = read_cert_name(b, bLen);
    if (!x || !y || x->size() != y->size()) return false;
    for (size_t i = 0; i < x->size(); ++i)
        if (!same_attrs((*x)[i], (*y)[i], [](const Value& p, const Value& q) { return p && q && *p == *q; }))
            return false;
    return true;
}

bool subject_cn_is(const uint8_t* name, size_t len, const char* cn) {
    if (!cn) return false;
    const auto cert = read_cert_name(name, len);
    const Value key = caller_value_utf8(cn);
    if (!cert || !key) return false;
    const auto values = values_of(*cert, kOidCommonName);
    if (values.empty()) return false;
    for (const Value* v : values)
        if (!*v || **v != *key) return false;
    return true;
}

int compare_cert_subject(const uint8_t* cert, size_t len, const char* dn) {
    if (!dn) return DN_ERR_ARG;
    // An unreadable certificate gives an empty Name, which read_cert_name rejects, so the result
    // is DN_CMP_C_MISSING.
    return compare_subject(cert_subject_name(cert, len), dn);
}

int compare_cert_name(const uint8_t* cert, size_t len, const uint8_t* name, size_t nameLen) {
    if (!name) return DN_ERR_ARG;
    return compare_names(cert_subject_name(cert, len), name, nameLen);
}

bool cert_cn_is(const uint8_t* cert, size_t len, const char* cn) {
    return subject_cn_is(cert_subject_name(cert, len), cn);
}

}  // namespace zelto::pki
