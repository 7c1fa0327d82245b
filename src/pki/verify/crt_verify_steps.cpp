// The verifier's issuer, signature and revocation steps.
#include <cstring>
#include <new>
#include <vector>

#include "crt_verify.h"
#include "foundation/provider/kcsp_key_select.h"
#include "pki/verify/crl_scope.h"
#include "pki/verify/crt_sign_check.h"
#include "pki/verify/crt_verify_parts.h"
#include "pki/verify/known_extensions.h"
#include "tcertificate.h"
#include "tcrl.h"
#include "textensions.h"

namespace {

// Compared in is_revk_crt with the reasonCode of a listed entry; any other reason value, such as
// 1, leaves the certificate revoked.
constexpr int kReasonRemoveFromCRL = 8;

// The keyIdentifier of an authority key identifier; empty when absent or unreadable.
std::vector<uint8_t> authority_key_id(TExtensions& ext) {
    // A size of zero or less (absent or unreadable) yields an empty vector, and both verify_crt
    // and checkCRLSignature refuse an empty key id with CRTV_ERR_NOT_FROM_CA, so an object without
    // a keyIdentifier never verifies.
    const long n = ext.GetAuthKeyIDPartSize(0);
    std::vector<uint8_t> kid;
    if (n <= 0) return kid;
    kid.resize(static_cast<size_t>(n));
    // A failed read is cleared rather than left partly filled, so callers see it the same as
    // absence.
    if (ext.GetAuthKeyIDPartVal(0, kid.data()) != EXTN_OK) kid.clear();
    return kid;
}

}  // namespace

namespace zelto {

// A null certificate and an empty extension list both give CRTV_ERR_CERT; codes from GetExtensions
// and SetExtensionsFullASN pass through unchanged, and ext holds parsed extensions only when the
// result is 0.
int crt_load_extensions(TCertificate* cert, TExtensions& ext) {
    if (!cert) return CRTV_ERR_CERT;
    const long extLen = cert->GetExtensionsSize();
    if (extLen < 1) return CRTV_ERR_CERT;
    std::vector<uint8_t> exts(static_cast<size_t>(extLen));
    const int rc = cert->GetExtensions(exts.data());
    if (rc) return rc;
    return ext.SetExtensionsFullASN(exts.data(), extLen);
}

int crt_check_critical_extensions(TCertificate* cert) {
    if (!cert) return CRTV_ERR_CERT;
    const long extLen = cert->GetExtensionsSize();
    if (extLen < 1) return CRTV_ERR_CERT;
    std::vector<uint8_t> exts(static_cast<size_t>(extLen));
    if (cert->GetExtensions(exts.data()) != CERT_OK) return CRTV_ERR_CERT;
    // A malformed list gives the same CRTV_ERR_CERT as an absent one, so callers cannot tell the
    // two apart; only Unknown gives the critical-extension code.
    switch (check_critical_extensions(exts.data(), exts.size(), ExtensionsOf::Certificate)) {
        case CriticalCheck::Known:
            return CRTV_OK;
        case CriticalCheck::Unknown:
            return CRTV_ERR_CRITICAL_EXTENSION;
        case CriticalCheck::Malformed:
            break;
    }
    return CRTV_ERR_CERT;
}

// Reports only success, so checkCRLSignature turns every failure here, including a CRL with no
// extensions, into CRTV_ERR_CRL.
bool crl_load_extensions(TCRL& crl, TExtensions& ext) {
    const long extLen = crl.GetExtensionsSize();
    if (extLen < 1) return false;
    std::vector<uint8_t> exts(static_cast<size_t>(extLen));
    return crl.GetExtensions(exts.data()) == CRL_OK && ext.SetExtensionsFullASN(exts.data(), extLen) == EXTN_OK;
}

}  // namespace zelto

int TCRTVERIFY::check_sign(const char* alg, const unsigned char* data, long dataLen, const unsigned char* keyCert,
                           long keyCertLen, const unsigned char* sig, long sigLen) {
    return zelto::crt_check_sign(alg, data, dataLen, keyCert, keyCertLen, sig, sigLen);
}

void TCRTVERIFY::set_gost_keys(unsigned long hProv) { zelto::kcsp_select_gost_keys(hProv); }

int TCRTVERIFY::verify_ca(TCertificate* cert) { return zelto::crt_verify_ca(cert); }

// The checks run cheapest first: extensions, key id and signed parts are read, then algorithm and
// key id must match the CA's. Only then is the signature checked, so a certificate from another
// issuer gives CRTV_ERR_NOT_FROM_CA and never CRTV_ERR_SIGNATURE.
int TCRTVERIFY::verify_crt(TCertificate* cert) {
    TExtensions ext;
    int rc = zelto::crt_load_extensions(cert, ext);
    if (rc) return rc;
    const std::vector<uint8_t> aki = authority_key_id(ext);
    zelto::CertSignedParts parts;
    rc = zelto::crt_signed_parts(cert, &parts);
    if (rc) return rc;

    // parts.alg is tested for null before the comparison reads it.
    if (!parts.alg || caSignAlgorithm_ != parts.alg) return CRTV_ERR_NOT_FROM_CA;
    if (aki.empty() || aki != caKeyId_) return CRTV_ERR_NOT_FROM_CA;
    // The whole CA certificate is passed to crt_check_sign as the source of the verifying key.
    if (check_sign(parts.alg, parts.tbs.data(), static_cast<long>(parts.tbs.size()), caCert_.data(),
                   static_cast<long>(caCert_.size()), parts.sig, parts.sigLen) != 0)
        return CRTV_ERR_SIGNATURE;
    return CRTV_OK;
}

int TCRTVERIFY::verify_crl() { return crl_ ? checkCRLSignature(*crl_) : CRTV_ERR_CRL; }

// Allocation failure in the vectors or extension parsing becomes CRTV_ERR_ALLOC instead of an
// exception escaping the verifier.
int TCRTVERIFY::checkCRLSignature(TCRL& crl) {
    try {
        TExtensions ext;
        if (!zelto::crl_load_extensions(crl, ext)) return CRTV_ERR_CRL;
        const std::vector<uint8_t> aki = authority_key_id(ext);

        const long tbsLen = crl.GetTBSSize();
        if (tbsLen <= 0) return CRTV_ERR_CRL;
        std::vector<uint8_t> tbs(static_cast<size_t>(tbsLen));
        if (crl.GetTBS(tbs.data()) != CRL_OK) return CRTV_ERR_CRL;
        // The signature in the provider's byte order.
        unsigned char* sig = nullptr;
        long sigLen = 0;
        if (crl.GetSignature(&sig, &sigLen) != CRL_OK) return CRTV_ERR_CRL;
        char* alg = nullptr;
        if (crl.GetSignAlgorithm(&alg) != CRL_OK || !alg) return CRTV_ERR_CRL;

        // Checked only after the CRL has been read, so a malformed CRL reports CRTV_ERR_CRL even
        // when no CA is loaded.
        if (!caComplete()) return CRTV_ERR_NO_CA;
        if (caSignAlgorithm_ != alg) return CRTV_ERR_NOT_FROM_CA;
        if (aki.empty() || aki != caKeyId_) return CRTV_ERR_NOT_FROM_CA;
        if (check_sign(alg, tbs.data(), tbsLen, caCert_.data(), static_cast<long>(caCert_.size()), sig, sigLen) !=
            0)
            return CRTV_ERR_CRL_SIGNATURE;
        return CRTV_OK;
    } catch (const std::bad_alloc&) {
        return CRTV_ERR_ALLOC;
    }
}

// The return code reports errors and *revoked reports the verdict; it is zeroed first so every
// early return leaves it 0. With no CRL loaded the answer is CRTV_OK and not revoked.
int TCRTVERIFY::is_revk_crt(TCertificate* cert, int* revoked) {
    if (revoked) *revoked = 0;
    if (!cert) return CRTV_ERR_CERT;
    if (!crl_) return CRTV_OK;
    // A CRL that covers part of the CA's certificates says nothing of the others.
    if (crlScope_) {
        int covered;
        try {
            covered = zelto::crl_covers(*crlScope_, *cert);
        } catch (const std::bad_alloc&) {
            return CRTV_ERR_ALLOC;
        }
        // A nonzero result from crl_covers is returned as this function's code with *revoked still
        // 0.
        if (covered) return covered;
    }
    unsigned char* serial = nullptr;
    long serialLen = 0;
    int rc = cert->GetSerialNumber(&serial, &serialLen);
    if (rc) return rc;
    int pos = -1;
    // Only a result of 1 counts as listed; pos then indexes the entry whose extensions are read
    // below.
    if (crl_->CheckRevokedCert(serial, serialLen, &pos) != 1) return CRTV_OK;

    // Listed. Only an entry that names reason 8 (removeFromCRL) leaves the certificate
    // valid; an entry without extensions or without a reason code revokes it.
    bool isRevoked = true;
    const long extLen = crl_->GetRevCertEntryExtsSize(pos);
    // A size of 0 means the entry has no extensions, so it stays revoked; a negative size is a CRL
    // read error.
    if (extLen > 0) {
        std::vector<uint8_t> exts;
        try {
            exts.resize(static_cast<size_t>(extLen));
        } catch (const std::bad_alloc&) {
            return CRTV_ERR_ALLOC;
        }
        if (crl_->GetRevCertEntryExts(pos, exts.data()) != CRL_OK) return CRTV_ERR_CRL;
        TExtensions ext;
        rc = ext.SetExtensionsFullASN(exts.data(), extLen);
        if (rc) return rc;
        int reason = 0;
        rc = ext.GetRevocationReason(&reason);
        // Example: reason 1 gives isRevoked true, reason 8 gives false; an absent or empty
        // reasonCode keeps it revoked, and any other reader error is returned.
        if (rc == EXTN_OK) {
            isRevoked = reason != kReasonRemoveFromCRL;
        } else if (rc != EXTN_ERR_ABSENT && rc != EXTN_ERR_EMPTY) {
            return rc;
        }
    } else if (extLen < 0) {
        return CRTV_ERR_CRL;
    }
    if (revoked) *revoked = isRevoked ? 1 : 0;
    return CRTV_OK;
}
