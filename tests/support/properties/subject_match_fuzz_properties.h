// What must hold for the subject comparison on any input: the input is a Name in DER and a
// caller's DN text (or a second Name). Neither may crash it, and a Name whose C, O and CN
// values decode matches itself and the DN printed from its own values with every octet
// escaped. The fuzz target calls this,
// and the unit tests replay the committed corpus through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dn_codes.h"
#include "pki/subject/subject_match.h"
#include "pki/subject/subject_rdns.h"

namespace zelto::test {

// "oid=\HH\HH..+oid=..,..." of the parsed Name, or "" when a value does not decode or is
// empty (neither can be written as a DN).
inline std::string escaped_dn(const zelto::pki::SubjectRdns& rdns) {
    std::string out;
    for (const auto& rdn : rdns) {
        if (!out.empty()) out += ',';
        for (size_t i = 0; i < rdn.size(); ++i) {
            if (!rdn[i].value || rdn[i].value->empty()) return "";
            if (i) out += '+';
            out += rdn[i].oid + "=";
            for (const unsigned char c : *rdn[i].value) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "\\%02X", c);
                out += hex;
            }
        }
    }
    return out;
}

// Whether a Name holds C and O, each of C, O and CN only in one spelling (blanks aside), and
// a multi-valued part with a CN only as its one part with a CN.
inline bool one_subject(const zelto::pki::SubjectRdns& rdns) {
    int cnParts = 0;
    bool multiCn = false;
    for (const auto& rdn : rdns) {
        bool cn = false;
        for (const auto& a : rdn) cn |= a.oid == zelto::pki::kOidCommonName;
        cnParts += cn;
        multiCn |= cn && rdn.size() > 1;
    }
    if (multiCn && cnParts > 1) return false;
    bool c = false, o = false;
    std::string seen[3];
    bool have[3] = {false, false, false};
    const char* oids[3] = {zelto::pki::kOidCountry, zelto::pki::kOidOrganisation, zelto::pki::kOidCommonName};
    for (const auto& rdn : rdns)
        for (const auto& a : rdn)
            for (int t = 0; t < 3; ++t) {
                if (a.oid != oids[t]) continue;
                std::string v;
                for (const char ch : *a.value)
                    if (ch != ' ') v += ch;
                if (have[t] && v != seen[t]) return false;
                have[t] = true;
                seen[t] = v;
                c |= t == 0;
                o |= t == 1;
            }
    return c && o;
}

inline bool subject_match_properties(const uint8_t* data, size_t size) {
    // The first octet splits the input: that many octets of Name (at most), then the text.
    if (size == 0) return true;
    const size_t nameLen = std::min<size_t>(data[0], size - 1);
    const uint8_t* name = data + 1;
    const std::string dn(reinterpret_cast<const char*>(name + nameLen), size - 1 - nameLen);
    const std::string text(dn.c_str());  // a caller's text ends at its first zero octet

    // Any pair: a code of compare_dn, never a crash.
    const int rc = zelto::pki::compare_subject(name, nameLen, text.c_str());
    if (rc != DN_CMP_EQUAL && (rc < DN_CMP_C_DIFFER || rc > DN_CMP_CN_ONLY_B)) return false;
    zelto::pki::subject_cn_is(name, nameLen, text.c_str());
    // The whole input as a Name, and as a certificate.
    zelto::pki::compare_subject(data, size, text.c_str());
    zelto::pki::cert_cn_is(data, size, text.c_str());
    // The rest of the input as a Name asked: a code of compare_dn too.
    const uint8_t* rest = name + nameLen;
    const int names = zelto::pki::compare_names(name, nameLen, rest, size - 1 - nameLen);
    if (names != DN_CMP_EQUAL && (names < DN_CMP_C_DIFFER || names > DN_CMP_CN_ONLY_B)) return false;
    zelto::pki::compare_cert_name(data, size, rest, size - 1 - nameLen);

    // A Name matches the DN printed from its own values.
    const auto rdns = zelto::pki::read_cert_name(name, nameLen);
    if (!rdns) return true;
    const std::string own = escaped_dn(*rdns);
    if (own.empty() || !one_subject(*rdns)) return true;
    return zelto::pki::compare_subject(name, nameLen, own.c_str()) == DN_CMP_EQUAL &&
           zelto::pki::compare_names(name, nameLen, name, nameLen) == DN_CMP_EQUAL;
}

}  // namespace zelto::test
