// Whether a certificate is the party a caller names: its subject, read from its own Name DER,
// against a DN the caller gives as text or a Name given in DER. C, O and CN are compared with
// compare_dn's rules and codes (blanks do not count, case counts in values); a certificate
// that holds one of them more than once matches only when every value equals the one asked;
// a multi-valued part of the question that holds the CN must equal, as a set, each part of
// the certificate that holds a CN. Other attributes are not compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelto::pki {

// compare_dn's codes, the certificate being a and dn b: DN_CMP_EQUAL when they name the same
// subject. A Name that does not parse, or a dn that does not, reads as lacking its C.
// DN_ERR_ARG for a null dn.
int compare_subject(const uint8_t* name, size_t len, const char* dn);
inline int compare_subject(const std::vector<uint8_t>& name, const char* dn) {
    return compare_subject(name.data(), name.size(), dn);
}

// compare_subject with the question a Name in DER as well (b, bLen octets: an attribute that
// names a party by its Name): both Names are read by the same reader and compared by the same
// rules, never through their printed text. A Name that does not parse reads as lacking its C.
// DN_ERR_ARG for a null b.
int compare_names(const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen);
inline int compare_names(const std::vector<uint8_t>& a, const uint8_t* b, size_t bLen) {
    return compare_names(a.data(), a.size(), b, bLen);
}

// Whether two Names in DER are one Name: the same octets, or the same relative names in the
// same order, each the same set of attributes with equal values (decoded by their string
// types, so an encoding change does not make another Name). A Name that does not parse
// equals only its own octets.
bool same_name(const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen);

// Whether the Name holds a CN and every CN value is exactly cn (UTF-8, or 8-bit text of the
// default code page), the whole value.
bool subject_cn_is(const uint8_t* name, size_t len, const char* cn);
inline bool subject_cn_is(const std::vector<uint8_t>& name, const char* cn) {
    return subject_cn_is(name.data(), name.size(), cn);
}

// The subject Name DER of a certificate in DER; empty when the octets are not one.
std::vector<uint8_t> cert_subject_name(const uint8_t* cert, size_t len);

// compare_subject, compare_names and subject_cn_is for a certificate in DER.
int compare_cert_subject(const uint8_t* cert, size_t len, const char* dn);
int compare_cert_name(const uint8_t* cert, size_t len, const uint8_t* name, size_t nameLen);
bool cert_cn_is(const uint8_t* cert, size_t len, const char* cn);

}  // namespace zelto::pki
