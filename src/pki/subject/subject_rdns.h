// A DN as the subject comparison sees it: relative names, each a set of attributes named by
// OID, with values in UTF-8. Filled from a certificate's Name DER or from a caller's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelto::pki {

constexpr const char* kOidCountry = "2.5.4.6";
constexpr const char* kOidOrganisation = "2.5.4.10";
constexpr const char* kOidCommonName = "2.5.4.3";

struct SubjectAttr {
    std::string oid;                   // dotted; a caller's name outside the vocabulary as "?name"
    std::optional<std::string> value;  // UTF-8; nullopt when the value does not decode
};
using SubjectRdn = std::vector<SubjectAttr>;
using SubjectRdns = std::vector<SubjectRdn>;

// The RDN sequence of a Name in DER, every value decoded by its string type. nullopt when
// the octets are not exactly one well-formed Name.
std::optional<SubjectRdns> read_cert_name(const uint8_t* der, size_t len);

// A caller's DN text: "," or ";" between parts (or the slash form "/C=KZ/O=Org"), "+" inside a
// multi-valued part, "\X" and "\HH" escapes, blanks around names and values, attribute names
// in any case by short name, long name or dotted OID. A piece without "=" continues the value
// before it. nullopt for a part without name or value.
std::optional<SubjectRdns> parse_dn_text(const char* dn);

}  // namespace zelto::pki
