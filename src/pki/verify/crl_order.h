// Which of two CRLs of one issuer is the later: issuers number their CRLs upwards, so a
// replayed older CRL (one that lists fewer revocations) can be told from the one in force.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TCRL;

namespace zelto {

// What orders a CRL among its issuer's CRLs.
struct CrlStanding {
    std::vector<uint8_t> issuer;  // the issuer Name's DER
    bool numbered = false;        // it carries a cRLNumber that is a non-negative INTEGER
    std::vector<uint8_t> number;  // that number big-endian, without leading zero octets
    std::string thisUpdate;       // "YYYYMMDDhhmmssZ"
};

// The standing of a loaded CRL; false when its issuer or thisUpdate cannot be read.
bool crl_standing(TCRL& crl, CrlStanding& out);

// Whether the two CRLs come from one issuer by their issuer Names (read as structures).
bool crl_same_issuer(const CrlStanding& a, const CrlStanding& b);

// Whether candidate was issued before inForce, both of one issuer: within one numbering
// sequence (CRLs of one scope) a lower cRLNumber, or, where either carries none, an earlier
// thisUpdate; across scopes, whose numbers are not comparable, an earlier thisUpdate. The
// same CRL given again is not older.
bool crl_older(const CrlStanding& candidate, const CrlStanding& inForce, bool oneSequence);

}  // namespace zelto
