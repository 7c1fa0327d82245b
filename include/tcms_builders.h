/* TCMS_ENVELOPED and TCMS_SIGNED: the enveloped packet and the signed message of
 * tcms_simple.h put together with a certificate store client (TCRTSIMPLE) of their own.
 *
 * TCMS_ENVELOPED collects the parties (author first, then the recipients) by fetching and
 * verifying their certificates, writes the packet for the session keys wrapped per recipient
 * and reads packets. TCMS_SIGNED builds signed messages for a signer taken from the store or
 * given by certificate, and reads them with their signers' certificates.
 *
 * Certificates included in a read message are trusted only after cert_vrf accepts them and,
 * for a signer, when their subject is the sender the signed attributes name; a signer whose
 * included certificate is refused keeps certificate NULL (it reads as not verified) and is
 * not looked up in the store. The certificate taken for a signer, included or from the
 * store, must have the issuer Name (as DER) and the serial its SignerInfo names, else the
 * load ends with 77 (CMSB_ERR_SIGNER_ISSUER).
 *
 * Results are 0, the codes of tcms_simple.h, the store client's codes, and 1 (a name that is
 * neither a DN nor a host-like name), 71-77, 152 (a caller's buffer too small). */
#ifndef ZELTO_TCMS_BUILDERS_H
#define ZELTO_TCMS_BUILDERS_H

#include "tcms_simple.h"

/* Buffer the unsized GetUserKey forms write into: certificates larger are refused (152). */
#define CMSB_CERT_BUFFER 16384
#define CMSB_ERR_BUFFER 152
/* A signer's certificate whose issuer or serial is not the one its SignerInfo names. */
#define CMSB_ERR_SIGNER_ISSUER 77

typedef struct CMS_PARTY {
    unsigned char* certificate; /* owned copy of the DER */
    long certificateLen;
    unsigned char* publicKey;   /* owned copy of the subject public-key bits */
    long publicKeyLen;
    char* dn;                   /* owned copy of the subject text */
} CMS_PARTY;

#ifdef __cplusplus

class TCRTSIMPLE;

class TCMS_ENVELOPED {
public:
    TCMS_ENVELOPED();
    ~TCMS_ENVELOPED();
    TCMS_ENVELOPED(const TCMS_ENVELOPED&) = delete;
    TCMS_ENVELOPED& operator=(const TCMS_ENVELOPED&) = delete;

    void SetStoreURL(char* url);
    void SetStoreVTime(int seconds);
    void SetStoreProxy(char* url);
    void UseIncCert(bool on);
    void Clear();

    /* n parties: names[0] the author (by serial in buf when bySerial, else buf is the
     * author's certificate DER), names[1..] recipients by DN or host-like name. 0 or a code. */
    int Prepare(int bySerial, const char** names, int n, unsigned char* buf, long bufLen);
    /* One more recipient; 71 before the parties are set. */
    int Prepare(const char* name);
    /* Certificate of party i (72) or of the first party whose subject is dn (73). */
    int GetOkey(int i, unsigned char** cert, long* len);
    int GetOkey(char* dn, unsigned char** cert, long* len);
    /* The store's certificate of dn for the key-exchange algorithm into out (CMSB_CERT_BUFFER
     * bytes); the sized form takes out's size and answers 152 with the needed size in
     * *outLen when it is too small. */
    int GetUserKey(int verify, char* dn, unsigned char* out, long* outLen);
    int GetUserKey(int verify, char* dn, unsigned char* out, long outSize, long* outLen);
    /* The certificate with this serial, included ones first; as GetUserKey for out. */
    int GetUserKeyBySN(int verify, char* dn, unsigned char* serial, long serialLen, unsigned char* out, long* outLen);
    int GetUserKeyBySN(int verify, char* dn, unsigned char* serial, long serialLen, unsigned char* out, long outSize,
                       long* outLen);
    /* The packet for the parties with the n recipients' wrapped keys: 71, 74 or the packet's code. */
    int Create(unsigned char** keys, long* keyLens, int n);
    int LoadPacket(unsigned char* der, long len, CMS_ENVP** out);
    /* 71 unless a packet was created or loaded (GetSize answers 71 then too). */
    long GetSize();
    int GetData(unsigned char* out);
    int GetCertBySerial(int verify, const char* dn, unsigned char* serial, long serialLen, TCRTSIMPLE* store);

    TCRTSIMPLE* store;
    CMS_PARTY* parties;
    int count;
    int state;
    TCMSSIMPLE* packet;
    char keyOid[128];

private:
    void freeParties();
    /* Fetches the certificate of a recipient name into the store client's result. */
    int fetchRecipient(const char* name);
    /* Appends the store client's result as a party. */
    int addParty();
    int copyResult(int rc, unsigned char* out, long outSize, long* outLen);
};

class TCMS_SIGNED {
public:
    TCMS_SIGNED();
    ~TCMS_SIGNED();
    TCMS_SIGNED(const TCMS_SIGNED&) = delete;
    TCMS_SIGNED& operator=(const TCMS_SIGNED&) = delete;

    void SetStoreURL(char* url);
    void SetStoreVTime(int seconds);
    void SetStoreProxy(char* url);
    void UseIncCert(bool on);
    void Clear();

    int Create(unsigned char* content, long len);
    /* Signed attributes for the signer fetched (and verified) by dn and serial, or given. */
    int GetAttribute(const char* dn, unsigned char* serial, long serialLen, unsigned char* digest, long digestLen,
                     unsigned char** attrs, long* attrsLen);
    int GetAttribute(unsigned char* cert, long certLen, unsigned char* digest, long digestLen, unsigned char** attrs,
                     long* attrsLen);
    int GetAttributeEx(const char* sender, unsigned char* cert, long certLen, unsigned char* digest, long digestLen,
                       unsigned char** attrs, long* attrsLen);
    /* 71 in state 0, 75 without attributes built since the last signature. */
    int AddSignature(unsigned char* attrs, long attrsLen, unsigned char* sig, long sigLen);
    /* which -2 no certificates, -1 every signer's, 0..count-1 that signer's; 76 otherwise. */
    int LoadSigned(int which, unsigned char* der, long len, CMS_SIGN_INFO** out);
    long GetSize();
    int GetData(unsigned char* out);
    int GetCertBySerial(int verify, const char* dn, unsigned char* serial, long serialLen, TCRTSIMPLE* store);

    TCRTSIMPLE* store;
    unsigned char* signerCert;
    long signerCertLen;
    int state;
    int attrsReady;
    TCMSSIMPLE* packet;
    unsigned char** certs;
    int certCount;

private:
    void freeCerts();
    int keepSigner(const unsigned char* cert, long len);
    int fetchSigner(CMS_SIGNER* s, int slot);
};

#endif /* __cplusplus */

#endif
