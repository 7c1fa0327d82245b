/*
 * Implements GOST key handling, digests, the GOST 28147-89 cipher and MAC, signatures and VKO key
 * agreement on top of OpenSSL and the gost engine. gostEngine loads the engine once and makes it
 * the default, and most helpers call it before OpenSSL looks up an algorithm by name. Public keys
 * arrive as SubjectPublicKeyInfo DER, as bare 04 40 bits or as 64 raw bytes. Keys under the
 * system's OIDs, or keys with no parameters, are rebuilt as 2012 256-bit keys: a fresh X509_PUBKEY
 * is encoded and parsed back, and each known curve is tried in turn when none is given. Most
 * failures come back as empty Bytes, a null Pkey or false, and the OpenSSL error queue is cleared
 * after calls that may leave entries on it.
 */
#include "standin_crypto.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstring>
#include <mutex>

namespace standin {
namespace {

// Control numbers of the engine's MAC digest (engine-specific, above EVP_MD_CTRL_ALG_CTRL).
constexpr int kMacSetKey = EVP_MD_CTRL_ALG_CTRL + 4;

// Owns the engine for the whole process. The constructor leaves engine null when the engine cannot
// be found or initialised, so every caller must accept a null engine. The destructor undoes
// ENGINE_init with ENGINE_finish and then drops the ENGINE_by_id reference with ENGINE_free.
struct EngineHolder {
    ENGINE* engine = nullptr;
    EngineHolder() {
        ENGINE* e = ENGINE_by_id("gost");
        if (!e) return;
        if (!ENGINE_init(e)) {
            // ENGINE_by_id handed out a structural reference, and it must be dropped even when
            // init fails.
            ENGINE_free(e);
            return;
        }
        // The engine provides only GOST methods, so being the default changes nothing else.
        ENGINE_set_default(e, ENGINE_METHOD_ALL);
        // Set only once init has succeeded, so the destructor finishes only an initialised engine.
        engine = e;
    }
    ~EngineHolder() {
        if (engine) {
            ENGINE_finish(engine);
            ENGINE_free(engine);
        }
    }
};

// Curves the 256-bit GOST keys may lie on, for keys that arrive without parameters.
const char* const kParamSets[] = {"1.2.643.2.2.35.1", "1.2.643.2.2.35.2", "1.2.643.2.2.35.3",
                                  "1.2.643.7.1.2.1.1.1"};
// Dotted OID text, compared with oidText results and passed to OBJ_txt2obj with no_name set to 1.
const char kGost2012_256[] = "1.2.643.7.1.1.1.1";
const char kGost2001[] = "1.2.643.2.2.19";

// A prefix test: rfind at position 0 only asks whether oid starts with one of the two arcs,
// trailing dot included, so the bare arc itself does not match.
bool isSystemKeyOid(const std::string& oid) {
    return oid.rfind("1.3.6.1.4.1.6801.", 0) == 0 || oid.rfind("1.2.398.3.10.", 0) == 0;
}

// Returns the numeric dotted form. OBJ_obj2txt reports the full length even when it had to
// truncate, so a result of 128 characters or more gives an empty string, as a failure does, and an
// empty string matches no known OID.
std::string oidText(const ASN1_OBJECT* obj) {
    char buf[128];
    int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return n > 0 && n < static_cast<int>(sizeof buf) ? std::string(buf) : std::string();
}

// SEQUENCE { OID paramSet } as an ASN1_STRING for X509_PUBKEY_set0_param.
ASN1_STRING* paramsFor(const char* paramSet) {
    // The DER is built by hand: 0x30, a one-byte length, then the encoded OID with its own tag.
    // For example, an OID whose DER is 9 bytes gives the 11 bytes 30 09 followed by those 9.
    ASN1_OBJECT* obj = OBJ_txt2obj(paramSet, 1);
    if (!obj) return nullptr;
    unsigned char* der = nullptr;
    int n = i2d_ASN1_OBJECT(obj, &der);
    ASN1_OBJECT_free(obj);
    // Capping n at 120 keeps the one-byte short-form length valid, since short form allows at most
    // 127.
    if (n <= 0 || n > 120) {
        OPENSSL_free(der);
        return nullptr;
    }
    Bytes seq{0x30, static_cast<uint8_t>(n)};
    seq.insert(seq.end(), der, der + n);
    OPENSSL_free(der);
    ASN1_STRING* s = ASN1_STRING_new();
    // A failed ASN1_STRING_set frees the new string, so every failure path returns null.
    if (s && !ASN1_STRING_set(s, seq.data(), static_cast<int>(seq.size()))) {
        ASN1_STRING_free(s);
        s = nullptr;
    }
    return s;
}

// Builds a key from an algorithm OID, optional parameters (copied) and the key bits.
Pkey buildKey(const char* alg, const ASN1_STRING* params, const char* paramSet, const uint8_t* bits,
              size_t n) {
    X509_PUBKEY* pub = X509_PUBKEY_new();
    if (!pub) return nullptr;
    // Given parameters are duplicated because X509_PUBKEY_set0_param takes ownership and the
    // caller still owns params. Without them, a SEQUENCE holding paramSet is built.
    ASN1_STRING* pv = params ? ASN1_STRING_dup(params) : paramsFor(paramSet);
    // At least one byte is allocated, so a zero-length key still gets a non-null buffer and is not
    // taken for an allocation failure.
    unsigned char* keyCopy = static_cast<unsigned char*>(OPENSSL_malloc(n ? n : 1));
    ASN1_OBJECT* obj = OBJ_txt2obj(alg, 1);
    Pkey result;
    if (pv && keyCopy && obj) {
        std::memcpy(keyCopy, bits, n);
        // set0 takes obj, pv and keyCopy only when it succeeds. That is why they are nulled at
        // once, so that the frees below release only what was not handed over.
        if (X509_PUBKEY_set0_param(pub, obj, V_ASN1_SEQUENCE, pv, keyCopy, static_cast<int>(n))) {
            obj = nullptr;
            pv = nullptr;
            keyCopy = nullptr;
            // Decoding happens on parse only: encode and read the key back.
            unsigned char* der = nullptr;
            // Parsing the DER back makes OpenSSL run the algorithm's decoder on the parameters and
            // point. Bits that do not decode under these parameters give a null result, and
            // guessCurve relies on that to move on to the next curve.
            int len = i2d_X509_PUBKEY(pub, &der);
            const unsigned char* q = der;
            if (len > 0) result = wrap(d2i_PUBKEY(nullptr, &q, len));
            OPENSSL_free(der);
        }
    }
    ASN1_OBJECT_free(obj);
    ASN1_STRING_free(pv);
    OPENSSL_free(keyCopy);
    X509_PUBKEY_free(pub);
    // A failed decode leaves entries on the error queue. Clearing them keeps them out of later,
    // unrelated OpenSSL error checks.
    ERR_clear_error();
    return result;
}

// Tries the known curves for key bits that came without parameters.
Pkey guessCurve(const uint8_t* bits, size_t n) {
    // Tries the sets in kParamSets order and returns the first that decodes, so there are at most
    // four builds. If bits decode under more than one set, the earlier set wins.
    for (const char* ps : kParamSets) {
        if (Pkey k = buildKey(kGost2012_256, nullptr, ps, bits, n)) return k;
    }
    return nullptr;
}

// Standard 2012-256 and 2001 OIDs are handed to X509_PUBKEY_get unchanged. The system's OIDs are
// rebuilt as 2012-256 keys, and any other algorithm gives null. gost2001 is written before any
// branch, so it is false for every other OID even when null is returned.
Pkey fromX509Pubkey(X509_PUBKEY* pub, bool* gost2001) {
    ASN1_OBJECT* alg = nullptr;
    const unsigned char* bits = nullptr;
    int nbits = 0;
    X509_ALGOR* algor = nullptr;
    // The outputs point into pub, so pub must outlive bits and algor until buildKey has copied
    // them.
    if (!X509_PUBKEY_get0_param(&alg, &bits, &nbits, &algor, pub)) return nullptr;
    std::string oid = oidText(alg);
    if (gost2001) *gost2001 = oid == kGost2001;
    if (oid == kGost2012_256 || oid == kGost2001) {
        Pkey k = wrap(X509_PUBKEY_get(pub));
        ERR_clear_error();
        return k;
    }
    if (!isSystemKeyOid(oid)) return nullptr;
    // The system's key OIDs carry a GOST R 34.10-2012 256-bit key in the standard layout;
    // parameters (SEQUENCE { paramSet OID [, digest OID] }) may be absent or NULL.
    int ptype = 0;
    const void* pval = nullptr;
    // ptype V_ASN1_SEQUENCE means the parameters are present and are passed on as they are. Absent
    // or NULL parameters fall through to guessCurve. nbits is the byte length of the key bits.
    X509_ALGOR_get0(nullptr, &ptype, &pval, algor);
    if (ptype == V_ASN1_SEQUENCE)
        return buildKey(kGost2012_256, static_cast<const ASN1_STRING*>(pval), nullptr, bits, nbits);
    return guessCurve(bits, nbits);
}

}  // namespace

// A function-local static is initialised once per process, safely across threads. Its destructor
// runs during static destruction, after which keys made by the engine can no longer rely on it.
ENGINE* gostEngine() {
    static EngineHolder holder;
    return holder.engine;
}

// Every EVP_PKEY is wrapped here so that it is freed with EVP_PKEY_free. A null pointer gives an
// empty Pkey, so a plain boolean test of the result is enough.
Pkey wrap(EVP_PKEY* p) { return p ? Pkey(p, PkeyFree()) : Pkey(); }

// Asks for paramset A. If the context, keygen init, the paramset control or keygen itself fails, k
// stays null and an empty Pkey is returned.
Pkey generateKeyPair() {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, gostEngine());
    EVP_PKEY* k = nullptr;
    if (c && EVP_PKEY_keygen_init(c) > 0 && EVP_PKEY_CTX_ctrl_str(c, "paramset", "A") > 0)
        EVP_PKEY_keygen(c, &k);
    EVP_PKEY_CTX_free(c);
    return wrap(k);
}

// Writes the private key as unencrypted PEM. The memory BIO's bytes are copied out before BIO_free
// releases them, and the result is empty on failure.
Bytes privateKeyPem(EVP_PKEY* key) {
    BIO* b = BIO_new(BIO_s_mem());
    Bytes out;
    if (b && PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr)) {
        char* p = nullptr;
        long n = BIO_get_mem_data(b, &p);
        out.assign(p, p + n);
    }
    BIO_free(b);
    return out;
}

// The engine is loaded first so that the GOST key method is registered before PEM parsing looks it
// up. pem needs no terminator because its length is passed.
Pkey privateKeyFromPem(const Bytes& pem) {
    gostEngine();
    BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* k = b ? PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(b);
    ERR_clear_error();
    return wrap(k);
}

// i2d with a null *der allocates the buffer itself. After a failure der stays null, and
// OPENSSL_free of null does nothing.
Bytes publicKeyDer(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    int n = i2d_PUBKEY(key, &der);
    Bytes out;
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
    return out;
}

// Compares whole SubjectPublicKeyInfo encodings, so two keys match only when algorithm, parameters
// and point are all equal. A key that cannot be encoded never matches.
bool samePublicKey(EVP_PKEY* a, EVP_PKEY* b) {
    if (!a || !b) return false;
    Bytes x = publicKeyDer(a), y = publicKeyDer(b);
    return !x.empty() && x == y;
}

// Keeps the first 8 of Streebog-256's 32 bytes over the SPKI DER. If the digest fails, it returns
// 8 zero bytes so that the result always has 8 bytes.
Bytes keyFingerprint(EVP_PKEY* key) {
    Bytes spki = publicKeyDer(key), d;
    if (!digest(digestStreebog256(), spki.data(), spki.size(), d)) return Bytes(8, 0);
    d.resize(8);
    return d;
}

// The shape is chosen by length and prefix: 66 bytes starting 04 40 are the OCTET STRING bits,
// exactly 64 bytes are raw and get 04 40 put in front, and anything else is parsed as SPKI DER.
// Bare bits carry no algorithm, so they are always tried as 2012-256 and gost2001 stays false for
// them.
Pkey decodePublicKey(const uint8_t* p, size_t n, bool* gost2001) {
    gostEngine();
    if (gost2001) *gost2001 = false;
    if (n == 66 && p[0] == 0x04 && p[1] == 0x40) return guessCurve(p, n);
    if (n == 64) {
        uint8_t bits[66] = {0x04, 0x40};
        std::memcpy(bits + 2, p, 64);
        return guessCurve(bits, sizeof bits);
    }
    const unsigned char* q = p;
    // Only one structure is parsed, so any bytes after it are not looked at.
    X509_PUBKEY* pub = d2i_X509_PUBKEY(nullptr, &q, static_cast<long>(n));
    if (!pub) {
        ERR_clear_error();
        return nullptr;
    }
    Pkey k = fromX509Pubkey(pub, gost2001);
    X509_PUBKEY_free(pub);
    return k;
}

// X509_get_X509_PUBKEY returns the certificate's own structure, which is borrowed here and not
// freed.
Pkey certificatePublicKey(X509* cert, bool* gost2001) {
    gostEngine();
    X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert);
    return pub ? fromX509Pubkey(pub, gost2001) : nullptr;
}

// Each lookup loads the engine first, because these names are the engine's. A null result means
// the engine or the algorithm is not available.
const EVP_MD* digestStreebog256() {
    gostEngine();
    return EVP_get_digestbyname("md_gost12_256");
}
const EVP_MD* digestGost94() {
    gostEngine();
    return EVP_get_digestbyname("md_gost94");
}
const EVP_MD* digestMac() {
    gostEngine();
    return EVP_get_digestbyname("gost-mac");
}
const EVP_CIPHER* cipherGost89() {
    gostEngine();
    return EVP_get_cipherbyname("gost89");
}

// Up to 128 bytes may be written, while a 2012-256 signature is 64 bytes, and the caller checks
// that size. On any failure n becomes 0, so the result is empty.
Bytes sign(EVP_PKEY* key, const Bytes& dgst) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(key, nullptr);
    Bytes sig(128);
    size_t n = sig.size();
    if (!c || EVP_PKEY_sign_init(c) <= 0 || EVP_PKEY_sign(c, sig.data(), &n, dgst.data(), dgst.size()) <= 0)
        n = 0;
    EVP_PKEY_CTX_free(c);
    ERR_clear_error();
    sig.resize(n);
    return sig;
}

// Only a return of exactly 1 counts as valid. Both 0, a wrong signature, and negative values,
// errors, give false.
bool verify(EVP_PKEY* key, const Bytes& dgst, const Bytes& signature) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = c && EVP_PKEY_verify_init(c) > 0 &&
              EVP_PKEY_verify(c, signature.data(), signature.size(), dgst.data(), dgst.size()) == 1;
    EVP_PKEY_CTX_free(c);
    ERR_clear_error();
    return ok;
}

bool agree(EVP_PKEY* priv, EVP_PKEY* pub, const uint8_t ukm[8], uint8_t kek[32]) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(priv, nullptr);
    uint8_t shared[128];
    size_t n = sizeof shared;
    // The 8-byte UKM reaches VKO through EVP_PKEY_CTRL_SET_IV, and the keytype and optype of -1
    // let the control apply to any key and operation. The raw shared secret of n bytes is then
    // hashed with Streebog-256 into the 32-byte KEK.
    bool ok = c && EVP_PKEY_derive_init(c) > 0 && EVP_PKEY_derive_set_peer(c, pub) > 0 &&
              EVP_PKEY_CTX_ctrl(c, -1, -1, EVP_PKEY_CTRL_SET_IV, 8, const_cast<uint8_t*>(ukm)) > 0 &&
              EVP_PKEY_derive(c, shared, &n) > 0;
    EVP_PKEY_CTX_free(c);
    ERR_clear_error();
    Bytes d;
    if (!ok || !digest(digestStreebog256(), shared, n, d) || d.size() != 32) return false;
    std::memcpy(kek, d.data(), 32);
    OPENSSL_cleanse(shared, sizeof shared);
    return true;
}

// En- or decrypts in place with a single update. CFB keeps the length, so out must equal n, and no
// EVP_CipherFinal is needed. CipherCtx frees the context on every return.
bool cfb(bool encrypt, const uint8_t key[32], const uint8_t iv[8], uint8_t* data, size_t n) {
    CipherCtx c(EVP_CIPHER_CTX_new());
    int out = 0;
    return c && EVP_CipherInit_ex(c.get(), cipherGost89(), nullptr, key, iv, encrypt ? 1 : 0) &&
           EVP_CipherUpdate(c.get(), data, &out, data, static_cast<int>(n)) && out == static_cast<int>(n);
}

// The key must be set after DigestInit and before any update. The engine's MAC yields 4 bytes, and
// any other length counts as failure, which leaves out untouched.
bool mac(const uint8_t key[32], const uint8_t* data, size_t n, uint8_t out[4]) {
    MdCtx c(EVP_MD_CTX_new());
    unsigned char v[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    bool ok = c && EVP_DigestInit_ex(c.get(), digestMac(), nullptr) &&
              EVP_MD_CTX_ctrl(c.get(), kMacSetKey, 32, const_cast<uint8_t*>(key)) > 0 &&
              EVP_DigestUpdate(c.get(), data, n) && EVP_DigestFinal_ex(c.get(), v, &len) && len == 4;
    if (ok) std::memcpy(out, v, 4);
    return ok;
}

bool setMacKey(EVP_MD_CTX* c, const uint8_t key[32]) {
    return EVP_MD_CTX_ctrl(c, kMacSetKey, 32, const_cast<uint8_t*>(key)) > 0;
}

// A null md, as when the engine is missing, fails early instead of being passed to EVP_Digest. out
// is replaced, not appended to.
bool digest(const EVP_MD* md, const uint8_t* data, size_t n, Bytes& out) {
    unsigned char v[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (!md || !EVP_Digest(data, n, v, &len, md, nullptr)) return false;
    out.assign(v, v + len);
    return true;
}

// RAND_bytes takes an int length and returns 1 only on success.
bool random(uint8_t* out, size_t n) { return RAND_bytes(out, static_cast<int>(n)) == 1; }

// tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1. The result is 15 characters,
// which fits buf. A null or unparsable time gives an empty string.
std::string timeText(const ASN1_TIME* t) {
    struct tm tm {};
    if (!t || !ASN1_TIME_to_tm(t, &tm)) return std::string();
    char buf[32];
    snprintf(buf, sizeof buf, "%4d%02d%02d%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Short names come from OBJ_nid2sn, types without a NID fall back to dotted OID text, and
// emailAddress is renamed E. Entries keep their stored order, joined by ';', and a ';' or '\'
// inside a value gets a backslash in front, so a value a;b is written a\;b.
std::string dnText(X509_NAME* name) {
    std::string out;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(e));
        std::string type = nid != NID_undef ? OBJ_nid2sn(nid) : oidText(X509_NAME_ENTRY_get_object(e));
        if (nid == NID_pkcs9_emailAddress) type = "E";
        unsigned char* utf8 = nullptr;
        // If the conversion fails, n is negative, so the type is written with an empty value and
        // utf8 stays null for OPENSSL_free.
        int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
        if (!out.empty()) out += ';';
        out += type + "=";
        for (int j = 0; j < n; ++j) {
            if (utf8[j] == ';' || utf8[j] == '\\') out += '\\';
            out += static_cast<char>(utf8[j]);
        }
        OPENSSL_free(utf8);
    }
    return out;
}

// Takes the content octets after the tag and a short-form length byte. A long-form length, serials
// over 127 bytes, leaves content empty, which then gives four zero bytes.
Bytes serialConvention(const ASN1_INTEGER* serial) {
    unsigned char* der = nullptr;
    int n = i2d_ASN1_INTEGER(serial, &der);
    Bytes content;
    if (n > 2 && der[1] < 0x80) content.assign(der + 2, der + n);
    OPENSSL_free(der);
    bool negative = !content.empty() && (content[0] & 0x80);
    size_t len = content.size();
    // Non-negative values with at most 4 octets, or 5 with a leading 0x00 pad, become a 4-byte
    // little-endian u32; the rest are returned as the content octets. For example, content 00 A1
    // B2 C3 D4 gives v = 0xA1B2C3D4 and the bytes D4 C3 B2 A1, and content 01 02 gives 02 01 00
    // 00.
    bool small = !negative && (len <= 4 || (len == 5 && content[0] == 0));
    if (!small) return content;
    uint32_t v = 0;
    for (uint8_t b : content) v = v << 8 | b;
    return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                 static_cast<uint8_t>(v >> 24)};
}

}  // namespace standin
