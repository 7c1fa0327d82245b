#include "pki/verify/crl_scope.h"

#include "crt_verify.h"
#include "foundation/asn1/byte_reader.h"
#include "pki/crl/crl_list.h"
#include "pki/verify/crt_verify_parts.h"
#include "pki/verify/known_extensions.h"
#include "tcertificate.h"
#include "tcrl.h"
#include "textensions.h"

namespace zelto {
namespace {

constexpr const char* kIssuingDistributionPoint = "2.5.29.28";
constexpr const char* kCrlDistributionPoints = "2.5.29.31";
constexpr const char* kBasicConstraints = "2.5.29.19";

constexpr uint8_t kSequence = 0x30;
// The fields of IssuingDistributionPoint, in their order.
constexpr uint8_t kPoint = 0xA0;
constexpr uint8_t kOnlyUser = 0x81;
constexpr uint8_t kOnlyCa = 0x82;
constexpr uint8_t kOnlySomeReasons = 0x83;
constexpr uint8_t kIndirect = 0x84;
constexpr uint8_t kOnlyAttribute = 0x85;

int code_of(CriticalCheck c, int malformed) {
    return c == CriticalCheck::Known ? CRTV_OK : c == CriticalCheck::Unknown ? CRTV_ERR_CRITICAL_EXTENSION : malformed;
}

// An optional [n] BOOLEAN field of the IssuingDistributionPoint: false when absent; a field of
// another length than one octet fails the read.
bool flag_field(ByteReader& r, uint8_t tag, bool& value, bool& ok) {
    ByteReader body;
    uint8_t t = 0;
    value = false;
    if (!der_element(r, tag, t, body)) return false;
    uint8_t b = 0;
    if (body.size() != 1 || !body.u8(b)) ok = false;
    value = b != 0;
    return true;
}

// The IssuingDistributionPoint value (the extnValue's content).
int read_idp(const uint8_t* der, size_t len, const std::vector<uint8_t>& crlIssuer, CrlScope& out) {
    ByteReader whole(der, len), idp, point, reasons;
    uint8_t tag = 0;
    if (!der_element(whole, kSequence, tag, idp) || !whole.empty() || idp.empty()) return CRTV_ERR_CRL;
    bool ok = true, onlyCa = false, indirect = false, onlyAttribute = false;
    out.named = der_element(idp, kPoint, tag, point);
    flag_field(idp, kOnlyUser, out.endEntitiesOnly, ok);
    flag_field(idp, kOnlyCa, onlyCa, ok);
    const bool someReasons = der_element(idp, kOnlySomeReasons, tag, reasons);
    flag_field(idp, kIndirect, indirect, ok);
    flag_field(idp, kOnlyAttribute, onlyAttribute, ok);
    if (!ok || !idp.empty()) return CRTV_ERR_CRL;
    if (out.named && !read_point_name(point.here(), point.remaining(), crlIssuer, out.point)) return CRTV_ERR_CRL;
    // Certificates of another kind than those judged here, revocations for some reasons only,
    // or revocations made by other issuers: never the CA's whole word on a certificate.
    if (onlyCa || someReasons || indirect || onlyAttribute) return CRTV_ERR_CRL_SCOPE;
    return CRTV_OK;
}

// Every entry's extensions: a critical one the verifier does not process makes the CRL
// unusable for every certificate, not only for the one it lists.
int check_entries(const uint8_t* der, size_t len) {
    pki::ListSpot spot;
    const int where = pki::locate_revoked_list(der, len, false, spot);
    if (where == CRL_LOCK_NO_LIST) return CRTV_OK;
    if (where != CRL_LOCK_OK) return CRTV_ERR_CRL;
    int rc = CRTV_OK;
    const int walked = pki::walk_entries(der + spot.header + spot.hsize, spot.clen, [&](const RevInfo& e) {
        if (!e.exts || e.extsLen <= 0) return true;
        rc = code_of(check_critical_extensions(e.exts, static_cast<size_t>(e.extsLen), ExtensionsOf::CrlEntry),
                     CRTV_ERR_CRL);
        return rc == CRTV_OK;
    });
    return rc != CRTV_OK ? rc : walked == CRL_LIST_OK ? CRTV_OK : CRTV_ERR_CRL;
}

std::vector<uint8_t> issuer_of(TCRL& crl) {
    const long n = crl.GetIssuerNameSize();
    std::vector<uint8_t> name(n > 0 ? static_cast<size_t>(n) : 0);
    if (name.empty() || crl.GetIssuerName(name.data()) != CRL_OK) name.clear();
    return name;
}

// Whether the certificate's basicConstraints says cA TRUE: the reader's code, with an empty
// basicConstraints (the DER of cA FALSE, which the reader does not take) read as cA FALSE.
int ca_certificate(TExtensions& ext, bool& ca) {
    ca = false;
    const int rc = ext.GetBasicConstraints(&ca, nullptr);
    if (rc != EXTN_ERR_SHAPE) return rc;
    unsigned char* value = nullptr;
    long valueLen = 0;
    const bool empty = ext.GetExtensionValue(kBasicConstraints, nullptr, &value, &valueLen) == EXTN_OK &&
                       valueLen == 2 && value[0] == kSequence && value[1] == 0;
    return empty ? EXTN_OK : rc;
}

std::vector<uint8_t> issuer_of(TCertificate& cert) {
    const long n = cert.GetIssuerNameSize();
    std::vector<uint8_t> name(n > 0 ? static_cast<size_t>(n) : 0);
    if (name.empty() || cert.GetIssuerName(name.data()) != CERT_OK) name.clear();
    return name;
}

}  // namespace

int read_crl_scope(TCRL& crl, const uint8_t* der, size_t len, CrlScope& out) {
    out = CrlScope{};
    const long extLen = crl.GetExtensionsSize();
    int unknown = CRTV_OK;
    if (extLen > 0) {
        std::vector<uint8_t> exts(static_cast<size_t>(extLen));
        if (crl.GetExtensions(exts.data()) != CRL_OK) return CRTV_ERR_CRL;
        unknown = code_of(check_critical_extensions(exts.data(), exts.size(), ExtensionsOf::Crl), CRTV_ERR_CRL);
        if (unknown == CRTV_ERR_CRL) return unknown;
        TExtensions ext;
        if (ext.SetExtensionsFullASN(exts.data(), extLen) != EXTN_OK) return CRTV_ERR_CRL;
        // A delta CRL lists only what changed since its base: it never stands alone.
        if (ext.HaveExtension(EXTN_OID_DELTA_CRL)) return CRTV_ERR_CRL_SCOPE;
        unsigned char* idp = nullptr;
        long idpLen = 0;
        if (ext.GetExtensionValue(kIssuingDistributionPoint, nullptr, &idp, &idpLen) == EXTN_OK) {
            const int rc = read_idp(idp, static_cast<size_t>(idpLen), issuer_of(crl), out);
            if (rc) return rc;
        }
    } else if (extLen != -2) {  // -2: no crlExtensions at all
        return CRTV_ERR_CRL;
    }
    if (unknown) return unknown;
    return check_entries(der, len);
}

bool same_scope(const CrlScope& a, const CrlScope& b) {
    return a.endEntitiesOnly == b.endEntitiesOnly && a.named == b.named && (!a.named || names_meet(a.point, b.point));
}

int crl_covers(const CrlScope& s, TCertificate& cert) {
    if (s.complete()) return CRTV_OK;
    TExtensions ext;
    int rc = crt_load_extensions(&cert, ext);
    if (rc) return rc;
    if (s.endEntitiesOnly) {
        bool ca = false;
        rc = ca_certificate(ext, ca);
        if (rc == EXTN_OK && ca) return CRTV_ERR_NOT_COVERED;
        if (rc != EXTN_OK && rc != EXTN_ERR_ABSENT) return rc;
    }
    if (!s.named) return CRTV_OK;
    // A CRL whose point is its issuer's Name covers that issuer's certificates whatever
    // points they name (RFC 5280 6.3.3).
    const std::vector<uint8_t> issuer = issuer_of(cert);
    if (issuer.empty()) return CRTV_ERR_CERT;
    if (names_meet(s.point, {{kDirectoryNameTag, issuer}})) return CRTV_OK;
    unsigned char* value = nullptr;
    long valueLen = 0;
    if (ext.GetExtensionValue(kCrlDistributionPoints, nullptr, &value, &valueLen) != EXTN_OK)
        return CRTV_ERR_NOT_COVERED;
    std::vector<PointNames> points;
    if (!read_full_points(value, static_cast<size_t>(valueLen), issuer, points)) return CRTV_ERR_CERT;
    for (const PointNames& p : points)
        if (names_meet(p, s.point)) return CRTV_OK;
    return CRTV_ERR_NOT_COVERED;
}

}  // namespace zelto
