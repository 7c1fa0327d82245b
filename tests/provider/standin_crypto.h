// GOST primitives of the stand-in provider, done by OpenSSL with the gost engine.
//
// Key pairs: GOST R 34.10-2012 with 256-bit keys on the CryptoPro-A curve.
// Digests:   0x8023 Streebog-256, 0x8022 GOST R 34.11-94 (CryptoPro parameters).
// Cipher:    GOST 28147-89 in CFB mode with CryptoPro key meshing (engine cipher "gost89").
// MAC:       GOST 28147-89 imitation insert, 4 bytes (engine digest "gost-mac").
// Signatures leave these helpers in the byte order of `openssl pkeyutl` (s then r, each
// big-endian); the entry points turn them around (see provider.cpp).
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace standin {

using Bytes = std::vector<uint8_t>;

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::shared_ptr<EVP_PKEY>;
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
using Cert = std::unique_ptr<X509, X509Free>;

// The gost engine, loaded once per process; nullptr when it cannot be loaded.
ENGINE* gostEngine();

Pkey wrap(EVP_PKEY* p);
Pkey generateKeyPair();
Bytes privateKeyPem(EVP_PKEY* key);
Pkey privateKeyFromPem(const Bytes& pem);
// SubjectPublicKeyInfo DER of a key (standard GOST R 34.10-2012 OID).
Bytes publicKeyDer(EVP_PKEY* key);
bool samePublicKey(EVP_PKEY* a, EVP_PKEY* b);
// 8-byte fingerprint of a public key (Streebog-256 of its SubjectPublicKeyInfo).
Bytes keyFingerprint(EVP_PKEY* key);

// A public key from: a SubjectPublicKeyInfo DER (standard GOST OIDs, or the system's key
// OIDs, see decodeSpki), the subjectPublicKey bits alone (04 40 x y) or 64 raw bytes.
// gost2001 is set when the key is a GOST R 34.10-2001 key (its digest is GOST R 34.11-94).
Pkey decodePublicKey(const uint8_t* p, size_t n, bool* gost2001);
Pkey certificatePublicKey(X509* cert, bool* gost2001);

const EVP_MD* digestStreebog256();
const EVP_MD* digestGost94();
const EVP_MD* digestMac();
const EVP_CIPHER* cipherGost89();

Bytes sign(EVP_PKEY* key, const Bytes& digest);
bool verify(EVP_PKEY* key, const Bytes& digest, const Bytes& signature);
// Key agreement (VKO) of a private and a public key with an 8-byte UKM, hashed to 32 bytes.
bool agree(EVP_PKEY* priv, EVP_PKEY* pub, const uint8_t ukm[8], uint8_t kek[32]);
// One-shot helpers.
bool cfb(bool encrypt, const uint8_t key[32], const uint8_t iv[8], uint8_t* data, size_t n);
bool mac(const uint8_t key[32], const uint8_t* data, size_t n, uint8_t out[4]);
// Keys a fresh MAC context (EVP_DigestInit_ex with digestMac() first).
bool setMacKey(EVP_MD_CTX* c, const uint8_t key[32]);
bool digest(const EVP_MD* md, const uint8_t* data, size_t n, Bytes& out);
bool random(uint8_t* out, size_t n);

// "YYYYMMDDhhmmssZ" (UTC) of an ASN1_TIME.
std::string timeText(const ASN1_TIME* t);
// Subject DN as "C=..;O=..;CN=.." (every RDN in order, ';' between, ';' '\\' escaped).
std::string dnText(X509_NAME* name);
// Serial in the INTEGER convention: up to four content octets (five with a leading zero)
// as a little-endian u32 of 4 bytes, otherwise the content octets.
Bytes serialConvention(const ASN1_INTEGER* serial);

}  // namespace standin
