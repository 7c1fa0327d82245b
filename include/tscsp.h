/* TSCSP: one context of the cryptographic provider for the secure archive and the CMS and
 * PKI functions: the user's key container and its keys, the session key that encrypts the
 * data and its wrapping for each recipient, digests, signatures, in-place encryption, the
 * certificates kept with the keys and certificate requests.
 *
 * Results are 0 or an extended code (texts in ext_codes.h):
 *   151 the provider cannot be bound          161 creating a hash failed
 *   152 missing or empty argument              162 hashing data failed
 *   153 no provider context                    163 reading the hash value failed
 *   154 no data hash                           164 signing failed
 *   155 no session key                         165 encrypting failed
 *   156 acquiring a context failed             166 decrypting failed
 *   157 generating a key failed                167 the signature does not verify
 *   158 a user key is missing                  168 reading a key parameter failed
 *   159 exporting a key or request failed      169 setting a key parameter failed
 *   160 importing a key failed                 170 setting the hash value failed
 *   88  set_zelto_keys could not bind both kinds of key
 *   270 no memory (SetCA)
 *
 * Buffer contracts: public-key blobs and wrapped session keys need TSCSP_BLOB_BUFFER
 * bytes, signatures TSCSP_SIGNATURE_BUFFER, hash values TSCSP_HASH_BUFFER.
 *
 * An object belongs to one caller and is used by one thread at a time. */
#ifndef ZELTO_TSCSP_H
#define ZELTO_TSCSP_H

#include "kcsp_entry.h"

#define TSCSP_BLOB_BUFFER 8192
#define TSCSP_SIGNATURE_BUFFER 2048
#define TSCSP_HASH_BUFFER 64

#ifdef __cplusplus

class TSCSP {
public:
    /* Every handle 0. */
    TSCSP();
    /* Releases the main and the verify-only context when set (the provider frees the keys
     * and hashes made in them). */
    ~TSCSP();
    TSCSP(const TSCSP&) = delete;
    TSCSP& operator=(const TSCSP&) = delete;

    /* Opens the provider context: without container when container, exchPub and sigPub are
     * all NULL, else the named container (NULL: the provider's default one). A name holding
     * "sn=" names its key itself; any other non-NULL name runs the automatic key selection.
     * makeSessionKey / makeHash create the session key and the data hash; a non-empty
     * container name gets the exchange and signature keys; exchPub / sigPub receive their
     * public-key blobs (TSCSP_BLOB_BUFFER bytes each) with the lengths in *exchPubLen /
     * *sigPubLen. Calling it again first destroys every handle of the previous context and
     * releases it. user is not used. */
    int InitCSP(const char* container, const char* user, unsigned char* exchPub, long* exchPubLen,
                unsigned char* sigPub, long* sigPubLen, int makeSessionKey, int makeHash);
    int InitCSPOLD(const char* container, unsigned char* exchPub, long* exchPubLen, unsigned char* sigPub,
                   long* sigPubLen, int makeSessionKey, int makeHash);

    /* Automatic key selection on hProv (see the key-selection procedure of the foundation). */
    void set_gost_keys(KCSP_HANDLE hProv);
    /* Binds the signature and exchange user keys of hProv to the key records of subject dn
     * whose validity covers now, the latest validity start winning: 0, 88, 158, 168, 169. */
    int set_zelto_keys(KCSP_HANDLE hProv, const char* dn);
    /* Makes the exchange key the one bound to the certificate with this serial (INTEGER
     * convention); 0 at once when it already is. 152, 158, 168, 169. */
    int SetExchKey(const unsigned char* serial, int len);

    /* Wraps the session key for each of n recipient certificates (DER) into out[i]
     * (TSCSP_BLOB_BUFFER bytes each), lengths in outLens[i]. 152, 153, 155, 159, 160; on a
     * failure the entries written before stay. */
    int ExportSesKeys(unsigned char** certs, long* certLens, int n, unsigned char** out, long* outLens);
    /* Unwraps a session key wrapped for this user by the holder of authorCert; it replaces
     * the session key. When the unwrapping fails there is no session key afterwards.
     * 152, 153, 160. */
    int ImportSesKey(const unsigned char* wrapped, int len, const unsigned char* authorCert, int certLen);

    /* The data hash (digest 0x8023) on the main context (verifyCtx 0) or on the verify-only
     * context (acquired on first use). */
    int CreateHash(int verifyCtx);
    int HashData(int verifyCtx, const unsigned char* data, int len);
    /* The value into out (TSCSP_HASH_BUFFER bytes), its length into *outLen; 163 when the
     * provider cannot give it. */
    int GetHash(int verifyCtx, unsigned char* out, long* outLen);
    int SetHash(int verifyCtx, const unsigned char* value, long len);

    /* Signature of data with the signature key into sig (TSCSP_SIGNATURE_BUFFER bytes). */
    int SignData(const unsigned char* data, long len, unsigned char* sig, long* sigLen);
    /* 0 when sig is a valid signature of data by the key of the DER certificate cert;
     * 167 when it is not. */
    int CheckData(const unsigned char* data, long len, const unsigned char* sig, long sigLen,
                  const unsigned char* cert, long certLen);
    int SignHash(unsigned char* sig, long* sigLen);
    int CheckHash(const unsigned char* sig, long sigLen, const unsigned char* cert, long certLen);

    /* In-place encryption and decryption with the session key; final marks the last piece. */
    int Encrypt(unsigned char* buf, int len, bool final);
    int Decrypt(unsigned char* buf, int len, bool final);

    /* which: 1 the signature key, 0 the exchange key. *len is the buffer size on entry and
     * the length on return; GetCert and GetCertCA with out NULL answer the size only. */
    int GetSN(int which, unsigned char* out, unsigned int* len);
    int GetCert(int which, unsigned char* out, unsigned int* len);
    /* Keeps the certificate with the key; cert must hold one complete DER element within len. */
    int SetCert(int which, const unsigned char* cert, unsigned int len);
    int GetCertCA(unsigned char* out, unsigned int* len);
    /* Loads the CA certificate kept with the signature key into the global verifier
     * (crt_verify.h): 0 at once when it already holds a complete, unexpired CA; else the
     * code of the first failing step (GetCertCA, 270 without memory, the verifier's SetCA). */
    int SetCA();
    /* A certificate request for a new key of the kind of which (0 exchange, 1 signature),
     * signed with the signature key; a new key is generated for every request. */
    int GetCrtRequest(int which, unsigned char* out, unsigned int* len);

    /* The provider's last error for the main context; 0 when it cannot be asked. */
    unsigned int CSPLastError();

private:
    int initialise(const char* container, unsigned char* exchPub, long* exchPubLen, unsigned char* sigPub,
                   long* sigPubLen, int makeSessionKey, int makeHash);
    void dropMainContext();
    void destroyDataHash();
    int verifyContext(KCSP_HANDLE* out);
    KCSP_HANDLE hashContext(int verifyCtx) const;
    KCSP_HANDLE userKey(int which) const;

    KCSP_HANDLE hProv_;        /* main context */
    KCSP_HANDLE hVerifyProv_;  /* context without container */
    KCSP_HANDLE hSessionKey_;
    KCSP_HANDLE hSigKey_;      /* user key 2 */
    KCSP_HANDLE hExchKey_;     /* user key 1 */
    KCSP_HANDLE hHash_;        /* data hash */
    KCSP_HANDLE hHashProv_;    /* the context the data hash was made in */
};

#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The provider's last error asked without context; -1 when it cannot be asked. */
int GetCPLastError(void);
/* The provider's last error for hProv, else asked without context; -1 when neither answers. */
int GetLastErrCSP(KCSP_HANDLE hProv);
int GetLastErrorCSP(KCSP_HANDLE hProv);

#ifdef __cplusplus
}
#endif

#endif
