// What must hold for any byte string loaded as a CMS ContentInfo. The fuzz target calls this,
// and the unit tests replay the committed corpus and hostile inputs through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/pki/cms_test.h"
#include "tcms.h"

namespace zelto::test {

namespace cms_detail {

// Every list item, signer and signer part is readable; sizes and writers agree.
inline bool read_everything(TCMS& cms) {
    bool ok = true;
    const char* type = cms.GetContentType();
    ok &= type != nullptr;
    (void)cms.GetContentEncAlgorithm();
    (void)cms.GetCMSVersion();
    unsigned char* p = nullptr;
    long n = -1;
    const int content = cms.GetContent(&p, &n);
    ok &= (content == 0 && n > 0) || (content == 1 && n == 0) || content == -2;
    for (int kind = 0; kind < 2; ++kind) {
        const int count = cms.GetAdditionalInfosCount(kind);
        for (int j = 0; j < count; ++j) {
            const long size = cms.GetAdditionalInfoSize(kind, j);
            ok &= size > 0;
            std::vector<uint8_t> item(static_cast<size_t>(size > 0 ? size : 1));
            ok &= cms.GetAdditionalInfo(kind, j, item.data()) == CMS_OK;
        }
        if (count >= 0) ok &= cms.GetAdditionalInfoSize(kind, count) == -4;
    }
    const int signers = cms.GetSignersCount();
    for (int i = 0; i < signers; ++i) {
        (void)cms.GetSignerInfoVersion(i);
        const int id = cms.GetSignerIdType(i);
        ok &= id == CMS_ID_ISSUER_SERIAL || id == CMS_ID_SUBJECT_KEY_ID;
        if (id == CMS_ID_ISSUER_SERIAL) {
            const long size = cms.GetSignerIssuerSize(i);
            ok &= size > 0;
            std::vector<uint8_t> issuer(static_cast<size_t>(size > 0 ? size : 1));
            ok &= cms.GetSignerIssuer(i, issuer.data()) == CMS_OK;
            unsigned int serial = 0;
            ok &= cms.GetSignerSerial(i, &p, &n) == CMS_OK;
            const int rc32 = cms.GetSignerSerial(i, &serial);
            ok &= rc32 == CMS_OK || rc32 == CMS_ERR_NOT_32BIT;
        } else {
            ok &= cms.GetSignerKeyId(i, &p, &n) == CMS_OK && n > 0;
        }
        for (int which = 0; which < 2; ++which) {
            const long size = cms.GetSignerAttributesSize(i, which);
            ok &= cms.SignerHaveAttributes(i, which) == (size > 0);
            if (size <= 0) continue;
            std::vector<uint8_t> attrs(static_cast<size_t>(size));
            ok &= cms.GetSignerAttributes(i, which, attrs.data()) == CMS_OK && attrs[0] == 0x31;
        }
        char* digest = nullptr;
        char* sig_alg = nullptr;
        ok &= cms.GetSignature(i, &digest, &sig_alg, &p, &n) == CMS_OK && digest[0] && sig_alg[0] && n > 0;
    }
    return ok;
}

}  // namespace cms_detail

// Loading answers a content type or a code and never writes the input. A failure leaves the
// object not created with an empty ContentInfo. A loaded message reads through every getter
// without changing its encoding, which loads again to itself; a signer added to a loaded
// SignedData makes one more signer in a message that loads again.
inline bool cms_load_properties(const uint8_t* data, size_t size) {
    bool ok = true;
    const std::vector<uint8_t> before(data, data + size);
    TCMS cms;
    const int rc = cms.SetCMSFull(data, static_cast<long>(size));
    ok &= size == 0 || std::memcmp(before.data(), data, size) == 0;
    ok &= rc >= CMS_ERR_CONTENT && rc <= CMS_TYPE_AUTHENTICATED;
    if (rc < 0) {
        ok &= cms.GetCMSSize() == CMS_ERR_NOT_CREATED && cms.GetSignersCount() == CMS_ERR_NOT_CREATED;
        uint8_t out[2] = {0, 0};
        ok &= cms.GetCMSFull(out, 2) == CMS_OK && out[0] == 0x30 && out[1] == 0;
        return ok;
    }
    const std::vector<uint8_t> der = cms_encode(cms);
    ok &= !der.empty();
    ok &= cms_detail::read_everything(cms);
    ok &= cms_encode(cms) == der;  // reading changed nothing

    TCMS again;
    ok &= again.SetCMSFull(der.data(), static_cast<long>(der.size())) == rc;
    ok &= cms_encode(again) == der;

    if (rc == CMS_TYPE_SIGNED) {
        const int signers = cms.GetSignersCount();
        const unsigned char key_id[] = {1, 2, 3};
        const unsigned char sig[] = {4};
        ok &= cms.AddSignature(CMS_ID_KEY_ID, key_id, 3, "1.2.3", nullptr, "1.2.4", sig, 1, nullptr) == CMS_OK;
        const std::vector<uint8_t> signed_more = cms_encode(cms);
        TCMS third;
        ok &= third.SetCMSFull(signed_more.data(), static_cast<long>(signed_more.size())) == CMS_TYPE_SIGNED;
        ok &= third.GetSignersCount() == signers + 1;
    }
    return ok;
}

}  // namespace zelto::test
