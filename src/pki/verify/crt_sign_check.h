// Signature check of a certificate or CRL against a key through the cryptographic provider.
// The certificate verifier calls these for each of its signature steps; the provider does all
// the cryptography, so a provider of another algorithm family needs no change here.
#pragma once

#include <cstdint>
#include <vector>

#include "kcsp_entry.h"

class TCertificate;

namespace zelto {

// Result codes (texts in the extended error table).
constexpr int kSignErrProviderLoad = 151;
constexpr int kSignErrAcquireContext = 156;
constexpr int kSignErrImportKey = 160;
constexpr int kSignErrCreateHash = 161;
constexpr int kSignErrHashData = 162;
constexpr int kSignErrVerify = 167;
constexpr int kSignErrNoHash = 171;  // the signature algorithm has no provider hash
constexpr int kSignErrAlloc = 270;
constexpr int kSignErrCertificate = 271;

// One row of the table that pairs a digest OID with the provider's hash algorithm.
struct HashOidRow {
    char oid[200];
    uint32_t algId;
};
constexpr int kHashOidRows = 6;
extern const HashOidRow hash_oid_tab[kHashOidRows];

// The digest OID for a signature-algorithm (or digest) OID. Asks the provider of hProv for its
// version first: versions 0x340, 0x440 and 0x540 always give SHA-384. An unknown algorithm
// gives the default GOST digest OID. Never null.
const char* oid2hesh_oid(const char* signatureAlgorithm, KCSP_HANDLE hProv);

// Verifies sig over data with the public key of keyBlob (a DER certificate or bare public key
// bits) in a provider context of its own. A signature that fails is tried once more with its
// bytes reversed, since signatures are stored in either byte order. 0 when valid; otherwise
// one of the codes above (kSignErrVerify when both attempts fail).
int crt_check_sign(const char* alg, const uint8_t* data, long dataLen, const uint8_t* keyBlob, long keyBlobLen,
                   const uint8_t* sig, long sigLen);

// What a certificate's signature covers and how it was made: the TBS octets, the signature
// algorithm OID text and the signature bits as stored (both pointing into the certificate).
struct CertSignedParts {
    std::vector<uint8_t> tbs;
    char* alg = nullptr;
    unsigned char* sig = nullptr;
    long sigLen = 0;
};
// 0; kSignErrCertificate for a certificate that is not ready or has no TBS; kSignErrAlloc;
// the certificate's code for an unreadable algorithm or signature.
int crt_signed_parts(TCertificate* cert, CertSignedParts* out);

// Checks a self-signed certificate's signature with its own public key: 0, the codes of
// crt_check_sign, kSignErrCertificate for a certificate that is not ready or whose parts
// cannot be read, kSignErrAlloc.
int crt_verify_ca(TCertificate* cert);

}  // namespace zelto
