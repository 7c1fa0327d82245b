// Small helpers for the TCMS tests: encode and load through byte vectors, read a signer's
// attribute set, and a subclass that opens the building blocks at the current position.
#pragma once

#include <cstdint>
#include <vector>

#include "tcms.h"

namespace zelto::test {

// GetCMSSize (pruning) then GetCMSFull; empty when not created.
inline std::vector<uint8_t> cms_encode(TCMS& cms) {
    const long n = cms.GetCMSSize();
    if (n < 0) return {};
    std::vector<uint8_t> out(static_cast<size_t>(n));
    if (cms.GetCMSFull(out.data(), n) != CMS_OK) return {};
    return out;
}

inline int cms_load(TCMS& cms, const std::vector<uint8_t>& der) {
    return cms.SetCMSFull(der.data(), static_cast<long>(der.size()));
}

// The signed (which 0) or unsigned (1) attributes of signer i as SET OF; empty when absent.
inline std::vector<uint8_t> cms_signer_attrs(TCMS& cms, int i, int which) {
    const long n = cms.GetSignerAttributesSize(i, which);
    if (n < 1) return {};
    std::vector<uint8_t> out(static_cast<size_t>(n));
    if (cms.GetSignerAttributes(i, which, out.data()) != CMS_OK) return {};
    return out;
}

// The building blocks work at the tree's current position, which is the ContentInfo between
// public calls: an identifier added here becomes the ContentInfo's last element.
struct CmsProbe : TCMS {
    using TCMS::addKeyID;
    using TCMS::checkAttrField;
    using TCMS::getOutContentType;
};

}  // namespace zelto::test
