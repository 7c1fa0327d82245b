/*
 * Makes GOST R 34.10 key pairs and X.509 certificates in this process through OpenSSL with the
 * gost engine loaded. The engine is loaded once by loadGostEngine, and key generation and blob
 * import call it first so the GOST algorithms resolve. The build helper fills in each certificate
 * field and signs last. A GostCa signs its own certificate with build, keeps only the DER, and
 * reparses it in issue to take its subject name as the issuer of each certificate it signs.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "support/pki/gost_pki.h"

#include <openssl/engine.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <mutex>

namespace zelto::test {
namespace {

// Frees with EVP_PKEY_free when the last copy of the shared pointer goes away.
Pkey wrap(EVP_PKEY* p) {
    return Pkey(p, [](EVP_PKEY* k) { EVP_PKEY_free(k); });
}

// The signing digest: GOST R 34.11-94 for 2001 keys, otherwise the 2012 256-bit one, both looked
// up by name.
const EVP_MD* mdFor(bool gost2001) {
    return EVP_get_digestbyname(gost2001 ? "md_gost94" : "md_gost12_256");
}

std::vector<uint8_t> toDer(X509* x) {
    // With a null output pointer i2d_X509 allocates the buffer itself; it is copied and then
    // freed, and a failed encoding gives an empty vector.
    unsigned char* p = nullptr;
    int n = i2d_X509(x, &p);
    std::vector<uint8_t> out;
    if (n > 0) out.assign(p, p + n);
    OPENSSL_free(p);
    return out;
}

X509* build(EVP_PKEY* subject, const CertSpec& spec, X509_NAME* issuer, EVP_PKEY* signer, bool gost2001) {
    X509* x = X509_new();
    // Version value 2 is X.509 v3; validity bounds are offsets in seconds from now; a null issuer
    // makes the certificate self-signed under its own subject name.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), spec.serial);
    X509_gmtime_adj(X509_getm_notBefore(x), spec.notBeforeOffset);
    X509_gmtime_adj(X509_getm_notAfter(x), spec.notAfterOffset);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("KZ"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(spec.org.c_str()),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(spec.cn.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(x, issuer ? issuer : name);
    X509_set_pubkey(x, subject);
    // Reads the current algorithm parameters and key bits and copies both, because
    // X509_PUBKEY_set0_param takes ownership of what it is given.
    if (!spec.keyOid.empty()) {
        // Same key bits and parameters under another algorithm OID.
        X509_PUBKEY* pub = X509_get_X509_PUBKEY(x);
        ASN1_OBJECT* alg = nullptr;
        const unsigned char* bits = nullptr;
        int n = 0;
        X509_ALGOR* algor = nullptr;
        X509_PUBKEY_get0_param(&alg, &bits, &n, &algor, pub);
        int ptype = 0;
        const void* pval = nullptr;
        X509_ALGOR_get0(nullptr, &ptype, &pval, algor);
        ASN1_STRING* params = ASN1_STRING_dup(static_cast<const ASN1_STRING*>(pval));
        unsigned char* copy = static_cast<unsigned char*>(OPENSSL_malloc(n));
        memcpy(copy, bits, n);
        X509_PUBKEY_set0_param(pub, OBJ_txt2obj(spec.keyOid.c_str(), 1), V_ASN1_SEQUENCE, params, copy, n);
    }
    // Signing comes after every field is set, since the signature covers them.
    X509_sign(x, signer, mdFor(gost2001));
    return x;
}

}  // namespace

bool loadGostEngine() {
    // The static initialiser runs once, so the engine is looked up and made default only on the
    // first call; the answer is whether it was found.
    static ENGINE* engine = [] {
        ENGINE* e = ENGINE_by_id("gost");
        if (e && ENGINE_init(e)) ENGINE_set_default(e, ENGINE_METHOD_ALL);
        return e;
    }();
    return engine != nullptr;
}

Pkey gostKeyPair(bool gost2001) {
    loadGostEngine();
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(gost2001 ? NID_id_GostR3410_2001 : NID_id_GostR3410_2012_256, nullptr);
    EVP_PKEY* k = nullptr;
    // Each step runs only if the one before succeeded; on any failure k stays null and the
    // returned Pkey is empty.
    if (c && EVP_PKEY_keygen_init(c) > 0 && EVP_PKEY_CTX_ctrl_str(c, "paramset", "A") > 0) EVP_PKEY_keygen(c, &k);
    EVP_PKEY_CTX_free(c);
    return wrap(k);
}

Pkey keyFromPublicBlob(const std::vector<uint8_t>& blob) {
    loadGostEngine();
    // Skips the 8-byte blob header; a blob of 8 bytes or fewer gives a null key.
    if (blob.size() <= 8) return nullptr;
    const unsigned char* p = blob.data() + 8;
    return wrap(d2i_PUBKEY(nullptr, &p, static_cast<long>(blob.size() - 8)));
}

std::vector<uint8_t> spkiDer(EVP_PKEY* key) {
    unsigned char* p = nullptr;
    int n = i2d_PUBKEY(key, &p);
    std::vector<uint8_t> out;
    if (n > 0) out.assign(p, p + n);
    OPENSSL_free(p);
    return out;
}

static std::string pem(EVP_PKEY* key, bool priv) {
    BIO* b = BIO_new(BIO_s_mem());
    if (priv) {
        PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    } else {
        PEM_write_bio_PUBKEY(b, key);
    }
    char* p = nullptr;
    // The pointer refers to the BIO's own memory, so it is copied into the string before BIO_free.
    long n = BIO_get_mem_data(b, &p);
    std::string s(p, n);
    BIO_free(b);
    return s;
}
std::string publicPem(EVP_PKEY* key) { return pem(key, false); }
std::string privatePem(EVP_PKEY* key) { return pem(key, true); }

// The CA's key signs its own certificate: serial 1000, valid ten years (10 × 365 × 86400 =
// 315,360,000 s).
GostCa::GostCa(const std::string& cn, bool gost2001) : key_(gostKeyPair(gost2001)), gost2001_(gost2001) {
    CertSpec spec;
    spec.cn = cn;
    spec.serial = 1000;
    spec.notAfterOffset = 10L * 365 * 86400;
    X509* x = build(key_.get(), spec, nullptr, key_.get(), gost2001_);
    der_ = toDer(x);
    X509_free(x);
}

std::vector<uint8_t> GostCa::issue(EVP_PKEY* subjectKey, const CertSpec& spec) const {
    const unsigned char* p = der_.data();
    // Reparses the stored DER only to take the CA's subject name as the issuer.
    X509* ca = d2i_X509(nullptr, &p, static_cast<long>(der_.size()));
    X509* x = build(subjectKey, spec, X509_get_subject_name(ca), key_.get(), gost2001_);
    std::vector<uint8_t> out = toDer(x);
    X509_free(x);
    X509_free(ca);
    return out;
}

}  // namespace zelto::test
