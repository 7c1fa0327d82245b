// What must hold for any byte string loaded as a CMS ContentInfo, as seen through the
// EnvelopedData, DigestedData, EncryptedData and AuthenticatedData operations: every
// originator, recipient, digest, MAC and attribute getter answers consistently without
// changing the encoding, and the add operations on a loaded message make one that loads
// again. The fuzz target calls this, and the unit tests replay its corpus through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/properties/cms_fuzz_properties.h"
#include "support/pki/cms_test.h"
#include "tcms.h"

namespace zelto::test {

namespace cms_env_detail {

// A valid attribute set: { contentType data }.
inline const std::vector<uint8_t>& attribute_set() {
    static const std::vector<uint8_t> set = {0x31, 0x1a, 0x30, 0x18, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                             0xf7, 0x0d, 0x01, 0x09, 0x03, 0x31, 0x0b, 0x06, 0x09, 0x2a,
                                             0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01};
    return set;
}

// Every getter in the call is evaluated as an argument before this check runs. Passing requires a
// positive issuer size, a successful issuer write and a successful byte serial. The 32-bit serial
// may also fail, but only with the given not-32-bit code, which differs between originators
// (CMS_ERR_NOT_32BIT) and recipients (CMS_ERR_RID_NOT_32BIT).
inline bool issuer_serial_reads(long size, int write_rc, int serial_rc, int serial32_rc, int not32) {
    return size > 0 && write_rc == CMS_OK && serial_rc == CMS_OK && (serial32_rc == CMS_OK || serial32_rc == not32);
}

// Only EnvelopedData and AuthenticatedData may report originator infos, at least one of them.
// Every other type must answer CMS_ERR_NOT_CREATED, which is negative, so the loop below runs zero
// times.
inline bool read_originators(TCMS& cms, int type) {
    bool ok = true;
    const int infos = cms.GetOriginatorIdsCount();
    const bool has_infos = type == CMS_TYPE_ENVELOPED || type == CMS_TYPE_AUTHENTICATED;
    ok &= has_infos ? infos >= 1 : infos == CMS_ERR_NOT_CREATED;
    unsigned char* p = nullptr;
    long n = 0;
    unsigned int serial = 0;
    for (int i = 0; i < infos; ++i) {
        const int id = cms.GetOriginatorIdType(i);
        if (id == CMS_ID_ISSUER_SERIAL) {
            const long size = cms.GetOriginatorIssuerSize(i);
            // The buffer has at least one octet so that data() points somewhere even when the size
            // is zero or a code; the size itself is judged in issuer_serial_reads.
            std::vector<uint8_t> issuer(static_cast<size_t>(size > 0 ? size : 1));
            ok &= issuer_serial_reads(size, cms.GetOriginatorIssuer(i, issuer.data()),
                                      cms.GetOriginatorSerial(i, &p, &n), cms.GetOriginatorSerial(i, &serial),
                                      CMS_ERR_NOT_32BIT);
        } else if (id == CMS_ID_SUBJECT_KEY_ID) {
            ok &= cms.GetOriginatorKeyId(i, &p, &n) == CMS_OK && n > 0;
        } else {
            char* alg = nullptr;
            // Any id other than the two forms above must be the originator-key form. Because &&
            // short-circuits, alg is dereferenced only after the getter answered CMS_OK.
            ok &= id == CMS_ID_ORIGINATOR_KEY && cms.GetOriginatorPublicKey(i, &alg, &p, &n) == CMS_OK && alg[0];
        }
        // Each originator info must carry at least one recipient, whatever its own id form.
        const int recipients = cms.GetRecipientsCount(i);
        ok &= recipients >= 1;
        for (int j = 0; j < recipients; ++j) {
            const int rid = cms.GetRecipientIdType(i, j);
            if (rid == CMS_ID_ISSUER_SERIAL) {
                const long size = cms.GetRecipientIssuerSize(i, j);
                std::vector<uint8_t> issuer(static_cast<size_t>(size > 0 ? size : 1));
                ok &= issuer_serial_reads(size, cms.GetRecipientIssuer(i, j, issuer.data()),
                                          cms.GetRecipientSerial(i, j, &p, &n), cms.GetRecipientSerial(i, j, &serial),
                                          CMS_ERR_RID_NOT_32BIT);
            } else if (rid == CMS_ID_SUBJECT_KEY_ID) {
                ok &= cms.GetRecipientKeyId(i, j, &p, &n) == CMS_OK && n > 0;
            } else {
                // Another rid the loader accepts: neither form's getters answer.
                ok &= rid == CMS_ERR_RID_FORM && cms.GetRecipientKeyId(i, j, &p, &n) == CMS_ERR_RID_FORM &&
                      cms.GetRecipientIssuerSize(i, j) == CMS_ERR_RID_FORM;
            }
            // Whatever its id form, every recipient must hand out a non-empty encrypted key.
            ok &= cms.GetRecipientEncryptedKey(i, j, &p, &n) == CMS_OK && n > 0;
        }
        // The index equal to the count is one past the last recipient and must be refused with the
        // index code.
        ok &= cms.GetRecipientIdType(i, recipients) == CMS_ERR_RECIPIENT_INDEX;
    }
    // This is skipped when infos is a negative code. Otherwise asking for the type one past the
    // last originator must answer CMS_ERR_WRONG_TYPE.
    if (infos >= 0) ok &= cms.GetOriginatorIdType(infos) == CMS_ERR_WRONG_TYPE;
    return ok;
}

inline bool read_attribute_sets(TCMS& cms) {
    bool ok = true;
    const long size = cms.GetUnprotectedAttribSize();
    // The size getter and the presence flag must agree, so a zero or negative size means no
    // unprotected attributes.
    ok &= cms.HaveUnprotectedAttributes() == (size > 0);
    if (size > 0) {
        std::vector<uint8_t> set(static_cast<size_t>(size));
        // A set that is handed out must begin with the octet 0x31, the same lead octet the signer
        // attribute check in cms_fuzz_properties.h demands.
        ok &= cms.GetUnprotectedAttributes(set.data()) == CMS_OK && set[0] == 0x31;
    }
    // There are two authenticated attribute sets, 0 and 1. add_and_reload expects the attributes
    // passed to AddMesAuthenticationCode to appear in set 1.
    for (int which = 0; which < 2; ++which) {
        const long n = cms.GetAuthAttributesSize(which);
        ok &= cms.AuthHaveAttributes(which) == (n > 0);
        if (n <= 0) continue;
        std::vector<uint8_t> set(static_cast<size_t>(n));
        ok &= cms.GetAuthAttributes(which, set.data()) == CMS_OK && set[0] == 0x31;
    }
    return ok;
}

inline bool read_digest_and_mac(TCMS& cms, int type) {
    bool ok = true;
    unsigned char* p = nullptr;
    long n = 0;
    const int digest = cms.GetMessageDigest(&p, &n);
    // Only DigestedData yields a non-empty digest and algorithm text. Every other type must refuse
    // the digest and give an empty algorithm text rather than a null one.
    ok &= type == CMS_TYPE_DIGESTED ? digest == CMS_OK && n > 0 && cms.GetDigestAlgorithm()[0]
                                    : digest == CMS_ERR_WRONG_TYPE && !cms.GetDigestAlgorithm()[0];
    char* mac_alg = nullptr;
    char* digest_alg = nullptr;
    const int mac = cms.GetMesAuthenticationCode(&mac_alg, &digest_alg, &p, &n);
    // For AuthenticatedData the MAC algorithm text must be non-empty, but the digest algorithm
    // pointer is only required to be non-null.
    ok &= type == CMS_TYPE_AUTHENTICATED ? mac == CMS_OK && n > 0 && mac_alg[0] && digest_alg
                                         : mac == CMS_ERR_NOT_CREATED;
    return ok;
}

// The add operation that fits the loaded type; the result must load again as that type and
// show what was added.
inline bool add_and_reload(TCMS& cms, int type) {
    const std::vector<uint8_t>& attrs = attribute_set();
    const unsigned char value[] = {0x5a, 0x5b, 0x5c};
    bool ok = true;
    // EnvelopedData and EncryptedData both take unprotected attributes. Other types such as
    // SignedData add nothing and pass at the else branch.
    if (type == CMS_TYPE_ENVELOPED || type == CMS_TYPE_ENCRYPTED) {
        ok &= cms.AddUnprotectedAttributes(attrs.data(), static_cast<long>(attrs.size())) == CMS_OK;
    } else if (type == CMS_TYPE_DIGESTED) {
        // The fixed OID and the three value octets let the reload below compare exactly what was
        // added.
        ok &= cms.AddMessageDigest("1.2.3.4", value, 3) == CMS_OK;
    } else if (type == CMS_TYPE_AUTHENTICATED) {
        ok &= cms.AddMesAuthenticationCode("1.2.3.5", nullptr, value, 3, nullptr, 0, attrs.data(),
                                           static_cast<long>(attrs.size())) == CMS_OK;
    } else {
        return true;
    }
    // The object is encoded after the add. The reload must report the same content type as the
    // original load.
    const std::vector<uint8_t> der = cms_encode(cms);
    TCMS back;
    ok &= back.SetCMSFull(der.data(), static_cast<long>(der.size())) == type;
    unsigned char* p = nullptr;
    long n = 0;
    if (type == CMS_TYPE_ENVELOPED || type == CMS_TYPE_ENCRYPTED) {
        // The reloaded set must be exactly the 28 octets just added, not those octets appended to
        // a set the input already carried.
        ok &= back.GetUnprotectedAttribSize() == static_cast<long>(attrs.size());
    } else if (type == CMS_TYPE_DIGESTED) {
        ok &= back.GetMessageDigest(&p, &n) == CMS_OK && n == 3 && std::memcmp(p, value, 3) == 0;
    } else {
        char* mac_alg = nullptr;
        // The digest algorithm out-pointer is nullptr here, unlike in read_digest_and_mac, so the
        // getter must accept a caller that does not want that text.
        ok &= back.GetMesAuthenticationCode(&mac_alg, nullptr, &p, &n) == CMS_OK && n == 3 &&
              std::memcmp(p, value, 3) == 0 && std::strcmp(mac_alg, "1.2.3.5") == 0;
        // This checks that the attributes given to AddMesAuthenticationCode came back as
        // authenticated set 1.
        ok &= back.GetAuthAttributesSize(1) == static_cast<long>(attrs.size());
    }
    return ok;
}

}  // namespace cms_env_detail

inline bool cms_enveloped_properties(const uint8_t* data, size_t size) {
    // The general load properties run first on the same bytes; this function then loads its own
    // object.
    bool ok = cms_load_properties(data, size);
    TCMS cms;
    const int type = cms.SetCMSFull(data, static_cast<long>(size));
    // A failed load leaves nothing to read, so only the general result counts.
    if (type < 0) return ok;
    const std::vector<uint8_t> der = cms_encode(cms);
    ok &= cms_env_detail::read_originators(cms, type);
    ok &= cms_env_detail::read_attribute_sets(cms);
    ok &= cms_env_detail::read_digest_and_mac(cms, type);
    ok &= cms_encode(cms) == der;  // reading changed nothing
    // The add runs last because it changes the object and would spoil the comparison above.
    ok &= cms_env_detail::add_and_reload(cms, type);
    return ok;
}

}  // namespace zelto::test
