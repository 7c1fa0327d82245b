/* The archive API: plain C functions over opaque archive handles.
 *
 * A handle (void*) is made by CArchCreate (writing, mode 1) or CArchOpen (reading, mode 2),
 * is valid while it is registered in chlist (zelto_startup.h) and ends with CArchClose in
 * every case. Results are the codes 0-19 below (CArchGetErrorString gives their texts); the
 * detail code of the component that failed is kept in the handle (CArchLastError(h)) or, for
 * a failed create or open and a failed close, in ArchLastError (CArchLastError(NULL)).
 *
 * Every function that takes a handle checks it first (1 when it is not registered), then
 * resets the detail code (CArchAddCertificate and CArchGetBzLibError leave it alone), then
 * checks the mode (1), the arguments (2) and the archive type (3: bit 0 enveloped, bit 1
 * signed). The API takes no lock: a handle is used by one thread at a time, and creating,
 * opening and closing handles from several threads is serialised by the caller.
 *
 * DN texts are 3 to 4096 characters. Certificates given by a caller (CArchAddCertificate,
 * CArchSetParam 15) are checked with the process-wide verifier before they reach the
 * host-wide certificate cache: without a complete, unexpired CA loaded into it every such
 * certificate is refused (19, detail 285 for CArchAddCertificate).
 *
 * A signature covers the stored bytes of every file entry with data; entry names, modes and
 * times, empty files, folders, the comment, the priority, the creation time and the
 * envelope are not signed. SignData.verified is 1 only for a signer whose certificate the
 * verifier accepts, which needs a loaded, current CA. */
#ifndef ZELTO_CARCH_API_H
#define ZELTO_CARCH_API_H

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#include "arch_list_item.h"

#define CARCH_DN_MAX 4096        /* characters of a DN text (buffers hold one more) */
#define CARCH_SERIAL_MAX 128     /* bytes of a certificate serial number */
#define CARCH_CERT_MAX 8192      /* bytes of a certificate or wrapped key in a record */
#define CARCH_OID_MAX 128        /* bytes of an OID text with its NUL (CArchGetCert) */
#define CARCH_STORE_URL_MAX 255  /* characters of a store URL composed by CArchSetStore */
#define CARCH_DEFAULT_STORE_PORT 62222

/* Result codes. */
enum CArchResult {
    CARCH_OK = 0,
    CARCH_ERR_HANDLE = 1,
    CARCH_ERR_PARAMS = 2,
    CARCH_ERR_TYPE = 3,
    CARCH_ERR_CREATE = 4,
    CARCH_ERR_EXPORT_KEY = 5,
    CARCH_ERR_LIST_DIR = 6,
    CARCH_ERR_ADD_FILE = 7,
    CARCH_ERR_OPEN = 8,
    CARCH_ERR_LIST_ARCH = 9,
    CARCH_ERR_EXTRACT = 10,
    CARCH_ERR_HASH = 11,
    CARCH_ERR_CMS = 12,
    CARCH_ERR_CSP = 13,
    CARCH_ERR_STORE = 14,
    CARCH_ERR_FORMAT = 15,
    CARCH_ERR_GET_CRL = 16,
    CARCH_ERR_SET_CA = 17,
    CARCH_ERR_SET_CRL = 18,
    CARCH_ERR_CERTIFICATE = 19  /* CArchAddCertificate: "Error of adding a certificate" */
};

/* Parameters of CArchSetParam. */
enum CArchParam {
    CARCH_PARAM_STORE_URL = 1,    /* char*: store URL of the envelope and signature objects */
    CARCH_PARAM_STORE_PROXY = 2,  /* char*: proxy URL of their stores ("" nothing) */
    CARCH_PARAM_VALID_TIME = 3,   /* int*: seconds */
    CARCH_PARAM_INC_CERT = 10,    /* int*: bit 1 envelope, bit 0 signature include certificates */
    CARCH_PARAM_VERIFY_AUTHOR = 11, /* int*: bit 1 verifies the originator at extraction */
    CARCH_PARAM_TIMEOUT = 12,     /* int*: store time-out in seconds (GetCRLEx's too) */
    CARCH_PARAM_NODE_STORE = 14,  /* TVNodes*: the signature store's fallback node store */
    CARCH_PARAM_CERTIFICATE = 15  /* u8*: DER certificate of len bytes for the signature store */
};

#ifdef __cplusplus
class TArchive;
class TDeArchive;
class TCMS_ENVELOPED;
class TCMS_SIGNED;
class TSCSP;
extern "C" {
#else
typedef struct TArchive TArchive;
typedef struct TDeArchive TDeArchive;
typedef struct TCMS_ENVELOPED TCMS_ENVELOPED;
typedef struct TCMS_SIGNED TCMS_SIGNED;
typedef struct TSCSP TSCSP;
#endif

/* One recipient of an enveloped archive. */
typedef struct ARCH_RECIPIENT {
    char dn[CARCH_DN_MAX + 1];
    unsigned char serial[CARCH_SERIAL_MAX];
    uint32_t serialLen;
    unsigned char cert[CARCH_CERT_MAX];
    uint32_t certLen;
    unsigned char sesKey[CARCH_CERT_MAX]; /* session key wrapped for this recipient */
    uint32_t sesKeyLen;
} ARCH_RECIPIENT;

/* One signer as reported by CArchGetSignInfo / CArchGetSignInfoEx. The texts are the
 * report's own copies and stay valid until the next report on the handle or its close
 * (co-signing on the handle in between leaves them as they were). */
typedef struct SignData {
    char* sender;       /* sender DN ("" when the signer names none) */
    int signTime;
    char* signTimeText;
    char* digestAlg;    /* OID texts */
    char* signAlg;
    uint8_t verified;   /* 1 the signature checks against the signer's certificate */
} SignData;

/* The main header of an opened archive. */
typedef struct ArchMainInfo {
    uint8_t version;
    uint8_t type;
    uint32_t dirCount;
    uint32_t fileCount; /* file entries, the envelope and signature entries included */
    uint32_t created;
    uint32_t memoLen;
    uint32_t envLen;
    uint32_t signLen;
    uint32_t priority;  /* 1 to 5; a stored 0 reads as 3 */
} ArchMainInfo;

/* The archive handle. */
typedef struct ARCH_STRUCT {
    int mode;                 /* 0 none, 1 writing, 2 reading */
    int type;                 /* bit 0 enveloped, bit 1 signed */
    char myDN[CARCH_DN_MAX + 1];
    TArchive* tarchive;
    TDeArchive* tdearchive;
    TCMS_ENVELOPED* tenvelop;
    TCMS_SIGNED* tsigned;
    TSCSP* tscsp;
    unsigned char exchKey[8192];
    long exchKeyLen;
    unsigned char signKey[8192];
    long signKeyLen;
    unsigned char sesKey[8192]; /* the wrapped session key addressed to myDN, once imported */
    long sesKeyLen;
    ARCH_RECIPIENT* recipients;
    int rcCount;
    char** rcDN;
    char authorDN[CARCH_DN_MAX + 1];
    SignData* signInfo;
    int lastError;
    struct CMS_ENVP* envp;
    int rcReady;
    int signReady;
    char* storeURL;
    int validTime;
    int cryptReady;
    int incCert;
    int verifyAuthor;
    int timeOut;
} ARCH_STRUCT;

typedef void (*CArchProgress)(void* context, char* name, unsigned int total, unsigned int done);

/* Frame. */
int CArchCreate(void** ph, int type, char* fname, char* comment, int csize);
int CArchOpen(void** ph, int* type, char* fname);
/* A writing handle is finished (signed when its type asks for it) and the handle released
 * in every case. 12: the signature could not be made (the file is complete without it,
 * ArchLastError holds the signing code); 4: an enveloped archive whose recipients were never
 * set (the file stays, without an envelope entry, so nobody can open its content: the caller
 * removes it), or the file could not be completed (it is removed; ArchLastError holds the
 * writer's code). */
int CArchClose(void* h);
int CArchLastError(void* h);
/* The text "%s (ext=%d (%s))" of a code and its detail code (english 0: Windows-1251
 * Russian); copied with its NUL only when bufsize exceeds its length. Returns length + 1.
 * The codes 0-19 and 262 (carch_composite.h) have texts; any other code reads
 * "Unknown error [code] (ext=...)". */
int CArchGetErrorString(int code, int ext, char* buf, unsigned long bufsize, int english);
/* port 0: host is a whole store URL; else "ldap://host:port". A URL over 255 characters: 2. */
int CArchSetStore(void* h, char* host, int port, int validTime);
int CArchSetParam(void* h, int param, void* value, int len, int reserved);
int CArchRegCallbacker(void* h, void* context, CArchProgress progress);

/* Provider session, recipients and envelope. */
int CArchInitCrypt(void* h, char* container, const char* myDN);
int CArchSetRecipients(void* h, char** dns, int n);
int CArchAddRecipient(void* h, char* dn);
int CArchEndRecipient(void* h);
/* A recipient certificate for the envelope's store (verified first, see above): 0; 19 NULL
 * or refused; 1 unregistered handle; 3 a type without the envelope bit. A refused
 * certificate leaves the verifier's code (or the certificate cache's) as the handle's
 * detail, CArchLastError(h): 285 without a CA, 273 outside its validity, 278 revoked...;
 * success and a NULL certificate leave the detail as it was. */
int CArchAddCertificate(void* h, unsigned char* cert, long len);
int CArchGetEnvelopInfo(void* h, char** author, char*** names, int* n);
int CArchGetEnvelopSN(void* h, int i, unsigned char* sn, int* len);

/* Signatures and certificates. */
int CArchAddSign(void* h);
int CArchGetSignInfo(void* h, SignData** out, int* n);
int CArchGetSignInfoEx(void* h, SignData** out, int* n);
/* source 2 a certificate included in the envelope, 3 in the signature (by subject dn), 7
 * the certificate given in cert / *certLen. Outputs written when non-NULL: cert (room for
 * CARCH_CERT_MAX bytes), subject and issuer (CARCH_DN_MAX + 1), serial (CARCH_SERIAL_MAX),
 * keyAlgOid (CARCH_OID_MAX); a value that does not fit answers 152 and writes nothing. */
int CArchGetCert(void* h, int source, const char* dn, unsigned char* cert, long* certLen, char* subject, char* issuer,
                 time_t* notBefore, time_t* notAfter, unsigned char* serial, long* serialLen, char* keyAlgOid);

/* Entries, listings and message information. */
int CArchListDir(void* h, char* path, bool sub, ArchListItem** items, int* n);
int CArchAddListFile(void* h, ArchListItem* item);
int CArchAddMemFile(void* h, ArchListItem* item, unsigned char* data);
int CArchSetPriority(void* h, int priority);
int CArchGetReferens(void* h, char* ref);
int CArchGetMainInfo(void* h, ArchMainInfo* info);
int CArchGetComment(void* h, unsigned char** memo, int* len);
int CArchListArchFile(void* h, ArchListItem** items, int* n);
int CArchExtrListFile(void* h, ArchListItem* item, char* dest_path, bool keep_path);
int CArchExtrMemFile(void* h, ArchListItem* item, unsigned char* out);
int CArchGetBzLibError(void* h, int* err);

#ifdef __cplusplus
}
#endif

#endif
