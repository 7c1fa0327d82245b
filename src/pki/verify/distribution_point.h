// Names of CRL distribution points: the point a CRL's issuingDistributionPoint names and the
// points a certificate's cRLDistributionPoints names, read from their DER and compared as
// structures (a directoryName as a Name, any other GeneralName by its type and octets),
// never through printed text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelto {

// One GeneralName: its context tag and its content octets (for a directoryName, the Name's
// DER).
struct GeneralNameValue {
    uint8_t tag = 0;
    std::vector<uint8_t> value;
};
using PointNames = std::vector<GeneralNameValue>;

// Context tag of a directoryName GeneralName ([4], constructed).
constexpr uint8_t kDirectoryNameTag = 0xA4;

// The names of a DistributionPointName given as the content of its [0] wrapper (exactly len
// octets): fullName [0] GeneralNames, or nameRelativeToCRLIssuer [1], which is made the
// directoryName of that relative name appended to crlIssuer (a Name's DER). false when
// malformed or empty.
bool read_point_name(const uint8_t* der, size_t len, const std::vector<uint8_t>& crlIssuer, PointNames& out);

// Whether a and b share a name.
bool names_meet(const PointNames& a, const PointNames& b);

// The points of a certificate's cRLDistributionPoints value (exactly len octets) that name
// where the certificate issuer's CRL for every reason is found: a DistributionPoint with a
// distributionPoint, without reasons and without cRLIssuer (a point served by another issuer
// or for some reasons only is no such place). Relative names are read under issuer, the
// certificate's issuer Name. false when the value is malformed.
bool read_full_points(const uint8_t* der, size_t len, const std::vector<uint8_t>& issuer,
                      std::vector<PointNames>& out);

}  // namespace zelto
