// The RDN sequence of a certificate's Name, read from its DER with the bounded reader.
#include <string>
#include <vector>

#include "foundation/asn1/byte_reader.h"
#include "pki/subject/subject_match.h"
#include "pki/subject/subject_rdns.h"
#include "pki/subject/subject_text.h"

namespace zelto::pki {
namespace {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kSet = 0x31;
constexpr uint8_t kOid = 0x06;

// Dotted text of OBJECT IDENTIFIER content; false for an empty, cut-short or padded arc.
bool oid_text(ByteReader r, std::string& out) {
    if (r.empty()) return false;
    bool first = true;
    while (!r.empty()) {
        uint64_t arc = 0;
        uint8_t b = 0;
        int octets = 0;
        do {
            // Each arc is base-128, and a set high bit means more octets follow. More than nine
            // octets could overflow 64 bits (9 × 7 = 63). A first octet of 0x80 adds only a
            // leading zero group.
            if (!r.u8(b) || ++octets > 9 || (octets == 1 && b == 0x80)) return false;
            arc = (arc << 7) | (b & 0x7F);
        } while (b & 0x80);
        if (first) {
            // The first encoded arc packs two arcs as 40 × first + second, with the first capped
            // at 2. An arc of 85 gives top 2 and the text "2.5", and an arc of 42 gives "1.2".
            const uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
            out = std::to_string(top) + "." + std::to_string(arc - 40 * top);
            first = false;
        } else {
            out += "." + std::to_string(arc);
        }
    }
    return true;
}

bool read_rdn(ByteReader set, SubjectRdn& rdn) {
    while (!set.empty()) {
        uint8_t tag = 0;
        ByteReader atv, oid, value;
        if (!der_element(set, kSequence, tag, atv) || !der_element(atv, kOid, tag, oid)) return false;
        SubjectAttr attr;
        if (!oid_text(oid, attr.oid)) return false;
        // The value's tag comes back in tag and picks the string decoder. Any octets after the
        // value reject the whole Name.
        if (!der_element(atv, 0, tag, value) || !atv.empty()) return false;
        attr.value = decode_name_value(tag, value.here(), value.remaining());
        rdn.push_back(std::move(attr));
    }
    // A SET with no attributes is not accepted as a relative name.
    return !rdn.empty();
}

// Moves r past one element of the given tag.
bool skip(ByteReader& r, uint8_t want) {
    uint8_t tag = 0;
    ByteReader body;
    return der_element(r, want, tag, body);
}

}  // namespace

std::vector<uint8_t> cert_subject_name(const uint8_t* cert, size_t len) {
    // Certificate: SEQUENCE { TBSCertificate SEQUENCE { [0] version OPTIONAL, serialNumber,
    // signature, issuer, validity, subject, ... }, ... }
    ByteReader r(cert, len), outer, tbs;
    uint8_t tag = 0;
    if (!der_element(r, kSequence, tag, outer) || !der_element(outer, kSequence, tag, tbs)) return {};
    uint8_t first = 0;
    // The version field is optional, so it is skipped only when the next identifier is 0xA0, the
    // context tag [0].
    if (tbs.peek_u8(first) && first == 0xA0 && !skip(tbs, 0xA0)) return {};
    // These are serialNumber, signature, issuer and validity, in that order, before the subject.
    if (!skip(tbs, 0x02) || !skip(tbs, kSequence) || !skip(tbs, kSequence) || !skip(tbs, kSequence)) return {};
    const uint8_t* start = tbs.here();
    ByteReader subject;
    if (!der_element(tbs, kSequence, tag, subject)) return {};
    // The copy runs from the subject's identifier octet to the end of its content, so it is the
    // whole TLV that read_cert_name expects.
    return std::vector<uint8_t>(start, subject.here() + subject.remaining());
}

std::optional<SubjectRdns> read_cert_name(const uint8_t* der, size_t len) {
    ByteReader r(der, len);
    ByteReader seq;
    uint8_t tag = 0;
    // Octets after the Name reject it. An empty SEQUENCE still yields an empty list of relative
    // names.
    if (!der_element(r, kSequence, tag, seq) || !r.empty()) return std::nullopt;
    SubjectRdns rdns;
    while (!seq.empty()) {
        ByteReader set;
        SubjectRdn rdn;
        if (!der_element(seq, kSet, tag, set) || !read_rdn(set, rdn)) return std::nullopt;
        rdns.push_back(std::move(rdn));
    }
    return rdns;
}

}  // namespace zelto::pki
