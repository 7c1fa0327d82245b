/*
 * Reads what orders a CRL among its issuer's CRLs: the issuer Name's DER, the thisUpdate text and,
 * when present, the cRLNumber as a magnitude. Two such standings are then ordered by cRLNumber
 * when both belong to one numbering sequence and both carry a number, and otherwise by thisUpdate.
 */
#include "pki/verify/crl_order.h"

#include <cstring>

#include "foundation/asn1/byte_reader.h"
#include "pki/verify/crt_verify_parts.h"
#include "pki/subject/subject_match.h"
#include "tcrl.h"
#include "textensions.h"

namespace zelto {
namespace {

constexpr uint8_t kInteger = 0x02;

// The cRLNumber of the CRL's extensions as a magnitude; false when the CRL has none, or
// one that is not a non-negative INTEGER.
bool crl_number(TCRL& crl, std::vector<uint8_t>& out) {
    TExtensions ext;
    if (!crl_load_extensions(crl, ext)) return false;
    unsigned char* value = nullptr;
    long valueLen = 0;
    // A negative length is refused here, before it is cast to size_t below.
    if (ext.GetExtensionValue(EXTN_OID_CRL_NUMBER, nullptr, &value, &valueLen) != EXTN_OK || valueLen < 0)
        return false;
    ByteReader r(value, static_cast<size_t>(valueLen));
    ByteReader body;
    uint8_t tag = 0;
    uint8_t first = 0;
    // The extnValue must be exactly one INTEGER with nothing after it and at least one content
    // octet, so an empty INTEGER fails.
    if (!der_element(r, kInteger, tag, body) || !r.empty() || !body.peek_u8(first)) return false;
    if (first & 0x80) return false;  // negative
    while (body.peek_u8(first) && first == 0) body.skip(1);
    out.assign(body.here(), body.here() + body.remaining());
    return true;
}

// -1, 0 or 1 as the magnitude a is below, equal to or above b.
int compare_magnitudes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Sizes are equal here, so when a is empty both are empty and memcmp is skipped.
    const int c = a.empty() ? 0 : std::memcmp(a.data(), b.data(), a.size());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

bool crl_standing(TCRL& crl, CrlStanding& out) {
    const long nameLen = crl.GetIssuerNameSize();
    if (nameLen < 1) return false;
    out.issuer.assign(static_cast<size_t>(nameLen), 0);
    if (crl.GetIssuerName(out.issuer.data()) != CRL_OK) return false;
    char thisUpdate[16] = "", nextUpdate[16] = "";
    if (crl.GetValidity(thisUpdate, nextUpdate) != CRL_OK) return false;
    out.thisUpdate = thisUpdate;
    out.numbered = crl_number(crl, out.number);
    // An unnumbered standing keeps no bytes that crl_number may have left behind.
    if (!out.numbered) out.number.clear();
    return true;
}

bool crl_same_issuer(const CrlStanding& a, const CrlStanding& b) {
    return pki::same_name(a.issuer.data(), a.issuer.size(), b.issuer.data(), b.issuer.size());
}

bool crl_older(const CrlStanding& candidate, const CrlStanding& inForce, bool oneSequence) {
    if (oneSequence && candidate.numbered && inForce.numbered)
        return compare_magnitudes(candidate.number, inForce.number) < 0;
    // This is a lexical comparison of the texts, which orders times correctly only when both have
    // the same fixed width of digits.
    return candidate.thisUpdate < inForce.thisUpdate;
}

}  // namespace zelto
