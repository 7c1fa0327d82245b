/*
 * Reads the DER of distribution point names into lists of GeneralName tag plus content octets, and
 * tells whether two lists share a name. A relative name is turned into a full directoryName by
 * appending its RDN to the issuer Name. read_full_points walks a cRLDistributionPoints SEQUENCE
 * and keeps only points that have a name and carry neither reasons nor cRLIssuer.
 */
#include "pki/verify/distribution_point.h"

#include "foundation/asn1/byte_reader.h"
#include "pki/cert/der_view.h"
#include "pki/subject/subject_match.h"

namespace zelto {
namespace {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kSet = 0x31;
constexpr uint8_t kFullName = 0xA0;
constexpr uint8_t kRelativeName = 0xA1;
// Same octet as kFullName, but read one level up: the distributionPoint field [0] of a
// DistributionPoint.
constexpr uint8_t kPointName = 0xA0;
// Primitive [1], the reasons BIT STRING under implicit tagging.
constexpr uint8_t kReasons = 0x81;
constexpr uint8_t kCrlIssuer = 0xA2;

// Copies the unread octets; the reader itself is not advanced.
std::vector<uint8_t> bytes_of(const ByteReader& r) { return std::vector<uint8_t>(r.here(), r.here() + r.remaining()); }

// A context-specific tag of GeneralName ([0] to [8]).
bool general_name_tag(uint8_t tag) { return (tag & 0xC0) == 0x80 && (tag & 0x1F) <= 8; }

// Each element must carry a context tag [0] to [8]. An empty list still returns true with nothing
// added, and read_point_name then refuses it.
bool read_general_names(ByteReader names, PointNames& out) {
    while (!names.empty()) {
        GeneralNameValue name;
        ByteReader body;
        if (!der_element(names, 0, name.tag, body) || !general_name_tag(name.tag)) return false;
        // A copy of body is probed, so body itself still holds the whole Name's DER for the stored
        // value.
        if (name.tag == kDirectoryNameTag) {
            // The Name itself, one SEQUENCE.
            ByteReader probe = body, inner;
            uint8_t t = 0;
            if (!der_element(probe, kSequence, t, inner) || !probe.empty()) return false;
        }
        name.value = bytes_of(body);
        out.push_back(std::move(name));
    }
    return true;
}

// The directoryName of rdn (the content of a RelativeDistinguishedName) appended to issuer.
bool relative_name(ByteReader rdn, const std::vector<uint8_t>& issuer, PointNames& out) {
    // Example: an issuer SEQUENCE{SET a, SET b} with rdn content c becomes SEQUENCE{SET a, SET b,
    // SET c}. The issuer must be one SEQUENCE with nothing after it.
    ByteReader whole(issuer.data(), issuer.size()), rdns;
    uint8_t tag = 0;
    if (rdn.empty() || !der_element(whole, kSequence, tag, rdns) || !whole.empty()) return false;
    std::vector<uint8_t> content = bytes_of(rdns);
    const std::vector<uint8_t> last = pki::der_tlv(kSet, bytes_of(rdn));
    content.insert(content.end(), last.begin(), last.end());
    out.push_back({kDirectoryNameTag, pki::der_tlv(kSequence, content)});
    return true;
}

}  // namespace

// out is cleared first so names from an earlier call never mix in, although a failed read may
// leave some names in it.
bool read_point_name(const uint8_t* der, size_t len, const std::vector<uint8_t>& crlIssuer, PointNames& out) {
    out.clear();
    ByteReader r(der, len), body;
    uint8_t tag = 0;
    if (!der_element(r, 0, tag, body) || !r.empty()) return false;
    bool ok = false;
    // Any tag other than [0] or [1] leaves ok false.
    if (tag == kFullName) ok = read_general_names(body, out);
    else if (tag == kRelativeName) ok = relative_name(body, crlIssuer, out);
    return ok && !out.empty();
}

// Every pair is tried; names of different tags never meet, and an empty list meets nothing.
bool names_meet(const PointNames& a, const PointNames& b) {
    for (const GeneralNameValue& x : a) {
        for (const GeneralNameValue& y : b) {
            if (x.tag != y.tag) continue;
            if (x.tag == kDirectoryNameTag ? pki::same_name(x.value.data(), x.value.size(), y.value.data(), y.value.size())
                                           : x.value == y.value)
                return true;
        }
    }
    return false;
}

bool read_full_points(const uint8_t* der, size_t len, const std::vector<uint8_t>& issuer,
                      std::vector<PointNames>& out) {
    out.clear();
    ByteReader whole(der, len), list;
    uint8_t tag = 0;
    // An empty SEQUENCE of points is refused as malformed.
    if (!der_element(whole, kSequence, tag, list) || !whole.empty() || list.empty()) return false;
    while (!list.empty()) {
        ByteReader point, name, reasons, crlIssuer;
        if (!der_element(list, kSequence, tag, point)) return false;
        // The optional fields are tried in DER order; anything left in point afterwards means
        // unknown or misordered content.
        const bool named = der_element(point, kPointName, tag, name);
        const bool someReasons = der_element(point, kReasons, tag, reasons);
        const bool otherIssuer = der_element(point, kCrlIssuer, tag, crlIssuer);
        if (!point.empty() || (!named && !otherIssuer)) return false;
        PointNames names;
        // The name is parsed even for a point that is then dropped, so a bad name in a
        // reasons-only point still fails the whole value.
        if (named && !read_point_name(name.here(), name.remaining(), issuer, names)) return false;
        // Example: a point with a fullName and a reasons field is parsed and checked but not added
        // to out.
        if (named && !someReasons && !otherIssuer) out.push_back(std::move(names));
    }
    return true;
}

}  // namespace zelto
