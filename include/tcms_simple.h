/* TCMSSIMPLE: the system's two CMS profiles on top of TCMS and TPkcsAttributes.
 *
 * The enveloped packet (envelopedData v2): one key-agreement recipient info written as a
 * plain SEQUENCE whose originator is the author's certificate and whose recipientEncryptedKeys
 * carry the session key wrapped for each recipient; no encrypted content (the data travels in
 * the archive); unprotected attributes naming the author (1.3.6.1.4.1.6801.2.8), the
 * recipients (1.3.6.1.4.1.6801.2.9) and the time of writing.
 *
 * The signed message (signedData v3): the caller signs the DER of the signed attributes
 * (contentType, messageDigest, a GeneralizedTime signingTime and the sender's Name) that
 * GetAttribute hands out, then adds the signature; several signers may follow one another.
 * Reading decodes every signer and checks no signature.
 *
 * Results are 0 or the extended codes of ext_codes.h (21-68). Texts of Names are leaf first
 * with ';' between the RDNs. Pointers marked "tree" point into the parsed structure and live
 * until the next load, Clear or destruction; owned parts until the next load of the same kind
 * or destruction. An object is used by one thread at a time. */
#ifndef ZELTO_TCMS_SIMPLE_H
#define ZELTO_TCMS_SIMPLE_H

#include <time.h>

/* Object identifiers of the profiles. */
#define CMSS_OID_AUTHOR "1.3.6.1.4.1.6801.2.8"
#define CMSS_OID_RECIPIENTS "1.3.6.1.4.1.6801.2.9"
#define CMSS_OID_KEY_ENCRYPTION "1.3.6.1.4.1.6801.1.4.4"
#define CMSS_OID_CONTENT_ENCRYPTION "1.3.6.1.4.1.6801.1.2.4"
#define CMSS_OID_DIGEST "1.2.398.3.10.1.3.3"
#define CMSS_OID_SIGNATURE "1.2.398.3.10.1.1.2.3.2"
#define CMSS_OID_DATA "1.2.840.113549.1.7.1"
#define CMSS_OID_ENVELOPED "1.2.840.113549.1.7.3"

/* Largest Name DER the profiles read or write (one less than this). */
#define CMSS_MAX_NAME 4097

typedef struct CMS_ENVP_RECIPIENT {
    char* name;             /* subject text from the recipients attribute; owned, NULL when absent */
    char* issuer;           /* issuer text of the recipient's certificate; owned */
    unsigned char* serial;  /* tree */
    long serialLen;
    unsigned char* encryptedKey; /* tree */
    long encryptedKeyLen;
} CMS_ENVP_RECIPIENT;

typedef struct CMS_ENVP {
    int version;
    char* contentType;      /* tree */
    char* contentEncAlg;    /* tree */
    time_t signTime;
    char* authorDN;         /* owned */
    char* authorIssuer;     /* owned */
    unsigned char* authorSerial; /* tree */
    long authorSerialLen;
    CMS_ENVP_RECIPIENT** recipients; /* owned */
    int count;
} CMS_ENVP;

typedef struct CMS_SIGNER {
    int version;
    char* senderDN;         /* owned; "" without the sender attribute */
    char* issuerDN;         /* owned */
    unsigned char* serial;  /* tree */
    long serialLen;
    char* digestAlg;        /* tree */
    unsigned char* digest;  /* owned copy; NULL when empty */
    long digestLen;
    char* signatureAlg;     /* tree */
    unsigned char* signature; /* tree */
    long signatureLen;
    char* signTimeText;     /* owned copy; NULL when empty */
    unsigned char* signedAttrs; /* owned: the signed attributes as SET OF, the signed bytes */
    long signedAttrsLen;
    int signTime;
    unsigned char* certificate; /* set by TCMS_SIGNED::LoadSigned, else NULL */
    long certificateLen;
} CMS_SIGNER;

typedef struct CMS_SIGN_INFO {
    int version;
    char* contentType;      /* tree */
    unsigned char* content; /* tree; NULL when detached */
    long contentLen;
    CMS_SIGNER** signers;   /* owned */
    int count;
} CMS_SIGN_INFO;

#ifdef __cplusplus

class TCMS;
class TCRTSIMPLE;
class TPkcsAttributes;

class TCMSSIMPLE {
public:
    TCMSSIMPLE();
    ~TCMSSIMPLE();
    TCMSSIMPLE(const TCMSSIMPLE&) = delete;
    TCMSSIMPLE& operator=(const TCMSSIMPLE&) = delete;

    /* Drops the whole structure (state 0); the records keep their contents. */
    void Clear();
    void UseIncCert(bool on);
    /* DER size (pruning the empty optional parts) / the DER into out; GetSize first. Both
     * answer 21 when nothing is held (no message held is ever that short). */
    long GetSize();
    int GetData(unsigned char* out);

    /* Enveloped packet: author certs[0], recipients certs[1..n-1], keys[i-1] wrapped for
     * certs[i]. 0 or 22, 24-28, 65. */
    int CreateCMSPacket(unsigned char** certs, long* certLens, unsigned char** keys, long* keyLens, int n);
    /* 0 or 38-52. */
    int LoadCMSPacket(unsigned char* der, long len, CMS_ENVP** out);

    /* Signed message: content NULL or len below 1 makes it detached. 0, 22, 29. */
    int CreateCMSSigned(unsigned char* content, long len);
    /* Builds the signed attributes for the signer of cert; *attrs stays owned by the object
     * until the next build. 0, 30-36, 38. */
    int GetAttribute(unsigned char* cert, long certLen, unsigned char* digest, long digestLen, unsigned char** attrs,
                     long* attrsLen);
    /* The same after checking that the subject of cert is sender; 68 when it is not. */
    int GetAttributeEx(const char* sender, unsigned char* cert, long certLen, unsigned char* digest, long digestLen,
                       unsigned char** attrs, long* attrsLen);
    /* 0, 21, 37, 65. */
    int AddSignature(unsigned char* cert, long certLen, unsigned char* attrs, long attrsLen, unsigned char* sig,
                     long sigLen);
    /* 0, 38, 53-64. */
    int LoadCMSSigned(unsigned char* der, long len, CMS_SIGN_INFO** out);

    /* Adds cert to the included certificates unless a byte-equal one is there; 0 or 65. */
    int add_cert(unsigned char* cert, long len);
    /* Finds an included certificate and leaves it loaded in store: by serial (and, when dn is
     * given, a subject equal to dn), else by dn, else the first. With verify non-zero a
     * certificate must pass cert_vrf (checked here: nothing is put into the shared cache).
     * 0 or 67. */
    int GetCertBySerial(int verify, const char* dn, unsigned char* serial, long serialLen, TCRTSIMPLE* store);
    /* The same with the subject asked given as a Name in DER (nameLen octets; none when name is
     * NULL or nameLen below 1), such as the author attribute of a signer: each certificate's
     * own Name is compared with it as a structure, never through printed text. *refused (when
     * given) tells whether a certificate with the serial was included but failed verification
     * or the subject check. */
    int GetCertBySerialAndName(int verify, const unsigned char* name, long nameLen, unsigned char* serial,
                               long serialLen, TCRTSIMPLE* store, bool* refused);

    /* "%Y%m%d%H%M%SZ" of now in UTC into out (32 bytes); 0 or 1. */
    int get_time(char* out);
    /* Subject Name DER of cert into out (CMSS_MAX_NAME bytes): 0; 1 cert does not parse;
     * 2 the Name is CMSS_MAX_NAME bytes or longer; 3 it cannot be written. */
    int get_name(unsigned char* cert, long len, unsigned char* out, long* outLen);
    /* Text of a DER Name into out (4096 bytes); 0 or 1. */
    int dn2str(unsigned char* name, char* out);
    /* The same for a Name of exactly len octets. */
    int dn2str(const unsigned char* name, long len, char* out);
    /* The three unprotected attributes of a packet into attrs: 0 or 1-5. */
    int set_unprot_attrs(unsigned char** certs, long* certLens, int n, TPkcsAttributes* attrs);
    void prepare_cms_envl(CMS_ENVP* rec, int n);
    void prepare_cms_sign(CMS_SIGN_INFO* rec, int n);
    void clear_cms_envl(CMS_ENVP* rec);
    void clear_cms_sign(CMS_SIGN_INFO* rec);

    bool includeCert;
    int state;
    TCMS* cms;
    unsigned char* signedAttrs;
    CMS_ENVP envelope;
    CMS_SIGN_INFO signedInfo;

private:
    int loadPacketBody(CMS_ENVP* rec);
    int loadSigner(int i, CMS_SIGNER* s);
};

#endif /* __cplusplus */

#endif
