/*
 * Checks a signature over some bytes through the cryptographic provider. It maps the signature
 * algorithm OID to a digest OID, then to a provider hash id through hash_oid_tab. It hashes the
 * data, imports the key, and verifies the signature, trying it once more with its bytes reversed.
 * VerifySession releases the provider objects on every exit. crt_signed_parts gathers a
 * certificate's TBS octets, algorithm and signature, and crt_verify_ca feeds these to
 * crt_check_sign with the certificate's own key.
 */
#include "pki/verify/crt_sign_check.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/provider/kcsp_key_select.h"
#include "kcsp_binding.h"
#include "tcertificate.h"

namespace zelto {

// crt_check_sign looks rows up by exact text of the digest OID. A digest from oid2hesh_oid that
// has no row here ends the check with kSignErrNoHash.
const HashOidRow hash_oid_tab[kHashOidRows] = {
    {"1.3.6.1.4.1.6801.1.2.1", 0x801D}, {"1.3.6.1.4.1.6801.1.2.5", 0x8022}, {"1.3.6.1.4.1.6801.1.2.6", 0x8023},
    {"1.2.398.3.10.1.3.1.1.0", 0x801D}, {"1.2.398.3.10.1.3.2", 0x8022},     {"1.2.398.3.10.1.3.3", 0x8023},
};

namespace {

const char kSha1[] = "1.3.14.3.2.26";
const char kSha384[] = "2.16.840.1.101.3.4.2.3";
const char kDefaultGost[] = "1.3.6.1.4.1.6801.1.2.1";

// Signature or digest OIDs and the digest OID each stands for; the first match wins.
struct DigestMapRow {
    const char* digest;
    const char* const* names;
};
const char* const kSha1Names[] = {"1.3.14.3.2.26",  "1.2.840.113549.1.1.1", "1.2.840.113549.1.1.5",
                                  "1.3.14.3.2.13",  "1.3.14.3.2.15",        "1.3.14.3.2.27",
                                  "1.3.14.3.2.28",  "1.3.14.3.2.29",        nullptr};
const char* const kMd2Names[] = {"1.2.840.113549.2.2", "1.3.14.7.2.2.1", "1.2.840.113549.1.1.2", "1.3.14.3.2.24",
                                 "1.3.14.7.2.3.1",     nullptr};
const char* const kMd4Names[] = {"1.2.840.113549.2.4", "1.2.840.113549.1.1.3", "1.3.14.3.2.2", "1.3.14.3.2.4",
                                 nullptr};
const char* const kMd5Names[] = {"1.2.840.113549.2.5", "1.2.840.113549.1.1.4", "1.3.14.3.2.3", "1.3.14.3.2.25",
                                 nullptr};
const char* const kGost94Names[] = {"1.2.643.2.2.9", "1.3.6.1.4.1.6801.1.3.2", nullptr};
const char* const kSystemNames[] = {"1.3.6.1.4.1.6801.1.1.1", "1.3.6.1.4.1.6801.1.1.2", nullptr};
const char* const kSha256Names[] = {"2.16.840.1.101.3.4.2.1", nullptr};
const char* const kSha384Names[] = {"2.16.840.1.101.3.4.2.2", "1.3.6.1.4.1.6801.1.5.2", nullptr};
const char* const kSha512Names[] = {"2.16.840.1.101.3.4.2.3", "1.3.6.1.4.1.6801.1.6.2", nullptr};
const char* const kKz256Names[] = {"1.2.398.3.10.1.1.2.3.1", nullptr};
const char* const kKz512Names[] = {"1.2.398.3.10.1.1.2.3.2", nullptr};

// Each names list ends with nullptr. Rows are scanned in order, and the names within a row in
// order.
const DigestMapRow kDigestMap[] = {
    {kSha1, kSha1Names},
    {"1.2.840.113549.2.2", kMd2Names},
    {"1.2.840.113549.2.4", kMd4Names},
    {"1.2.840.113549.2.5", kMd5Names},
    {"1.2.643.2.2.9", kGost94Names},
    {"1.3.6.1.4.1.6801.1.1.1", kSystemNames},
    {"2.16.840.1.101.3.4.2.1", kSha256Names},
    {"2.16.840.1.101.3.4.2.2", kSha384Names},
    {kSha384, kSha512Names},
    {"1.2.398.3.10.1.3.2", kKz256Names},
    {"1.2.398.3.10.1.3.3", kKz512Names},
};

// Provider objects of one check, released on every path in reverse order of creation.
class VerifySession {
public:
    // Only nonzero handles are released. This is why each failed create or acquire below sets its
    // handle back to 0.
    ~VerifySession() {
        if (key) CPDestroyKey(prov, key);
        if (hash) CPDestroyHash(prov, hash);
        if (prov) CPReleaseContext(prov, 0);
    }
    KCSP_HANDLE prov = 0;
    KCSP_HANDLE hash = 0;
    KCSP_HANDLE key = 0;
};

// A length the provider takes as 32 bits: anything else is refused rather than cut short.
bool fits32(long len) { return len >= 0 && static_cast<unsigned long>(len) <= 0xFFFFFFFFul; }

}  // namespace

const char* oid2hesh_oid(const char* signatureAlgorithm, KCSP_HANDLE hProv) {
    uint32_t version = 0x420;
    uint32_t len = sizeof version;
    // The call's result is not looked at: a provider without the parameter keeps 0x420.
    (void)CPGetProvParam(hProv, KCSP_PP_VERSION, reinterpret_cast<uint8_t*>(&version), &len, 0);
    // The version test comes before the algorithm is looked at, so these versions give kSha384
    // even for a null algorithm.
    if (version == 0x340 || version == 0x440 || version == 0x540) return kSha384;
    if (!signatureAlgorithm) return kDefaultGost;
    for (const DigestMapRow& row : kDigestMap) {
        for (const char* const* n = row.names; *n; ++n) {
            if (std::strcmp(*n, signatureAlgorithm) == 0) return row.digest;
        }
    }
    return kDefaultGost;
}

int crt_check_sign(const char* alg, const uint8_t* data, long dataLen, const uint8_t* keyBlob, long keyBlobLen,
                   const uint8_t* sig, long sigLen) {
    // The provider is loaded and a verify-only context is acquired on each call. No private key
    // container is named.
    if (LoadKesraCSP(nullptr) != 0) return kSignErrProviderLoad;
    VerifySession s;
    if (!CPAcquireContext(&s.prov, nullptr, KCSP_VERIFY_CONTEXT, nullptr)) {
        s.prov = 0;
        return kSignErrAcquireContext;
    }
    kcsp_select_gost_keys(s.prov);

    const char* digest = oid2hesh_oid(alg, s.prov);
    // The lookup is by exact text against the six rows of hash_oid_tab.
    const HashOidRow* row = std::find_if(std::begin(hash_oid_tab), std::end(hash_oid_tab),
                                         [digest](const HashOidRow& r) { return std::strcmp(r.oid, digest) == 0; });
    if (row == std::end(hash_oid_tab)) return kSignErrNoHash;

    if (!CPCreateHash(s.prov, row->algId, 0, 0, &s.hash)) {
        s.hash = 0;
        return kSignErrCreateHash;
    }
    // Null data with length 0 passes and hashes zero octets. Null data with any other length fails
    // as a hash error.
    if ((!data && dataLen != 0) || !fits32(dataLen) ||
        !CPHashData(s.prov, s.hash, data, static_cast<uint32_t>(dataLen), 0)) {
        return kSignErrHashData;
    }
    if (!keyBlob || !fits32(keyBlobLen) ||
        !CPImportKey(s.prov, keyBlob, static_cast<uint32_t>(keyBlobLen), 0, 0, &s.key)) {
        s.key = 0;
        return kSignErrImportKey;
    }
    // A missing or oversized signature is refused only after the key has been imported, under the
    // verify code.
    if (!sig || !fits32(sigLen)) return kSignErrVerify;
    const uint32_t n = static_cast<uint32_t>(sigLen);
    if (CPVerifySignature(s.prov, s.hash, sig, n, s.key, nullptr, 0)) return 0;

    // The same signature in the other byte order.
    std::vector<uint8_t> reversed;
    try {
        // The reversed copy turns the bytes 01 02 03 into 03 02 01. The second attempt uses the
        // same hash object and key as the first.
        reversed.assign(std::reverse_iterator<const uint8_t*>(sig + n), std::reverse_iterator<const uint8_t*>(sig));
    } catch (const std::bad_alloc&) {
        return kSignErrAlloc;
    }
    return CPVerifySignature(s.prov, s.hash, reversed.data(), n, s.key, nullptr, 0) ? 0 : kSignErrVerify;
}

int crt_signed_parts(TCertificate* cert, CertSignedParts* out) {
    // The IsReady check runs before any getter is called on the certificate.
    if (!cert || !cert->IsReady() || !out) return kSignErrCertificate;
    const long tbsLen = cert->GetTBSSize();
    if (tbsLen <= 0) return kSignErrCertificate;
    try {
        // The buffer is sized from GetTBSSize so that GetTBS can write the whole TBS into it.
        out->tbs.resize(static_cast<size_t>(tbsLen));
    } catch (const std::bad_alloc&) {
        return kSignErrAlloc;
    }
    if (cert->GetTBS(out->tbs.data()) != CERT_OK) return kSignErrCertificate;
    const int rc = cert->GetSignAlgorithm(&out->alg);
    if (rc) return rc;
    // The certificate's own code is returned, so nonzero results here are not always kSign codes.
    return cert->GetSignature(&out->sig, &out->sigLen);
}

int crt_verify_ca(TCertificate* cert) {
    CertSignedParts parts;
    int rc = crt_signed_parts(cert, &parts);
    if (rc) return rc;
    char* keyAlg = nullptr;
    unsigned char* key = nullptr;
    long keyLen = 0;
    // Only the key bits are used; keyAlg is not looked at. The certificate is checked against the
    // key it carries itself.
    rc = cert->GetSubjectKeyInfo(&keyAlg, &key, &keyLen);
    if (rc) return rc;
    return crt_check_sign(parts.alg, parts.tbs.data(), static_cast<long>(parts.tbs.size()), key, keyLen, parts.sig,
                          parts.sigLen);
}

}  // namespace zelto
