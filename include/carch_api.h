/* The archive API: plain C functions over opaque archive handles.
 *
 * A handle (void*) is made by CArchCreate (writing, mode 1) or CArchOpen (reading, mode 2),
 * is valid while it is registered in chlist (zelto_startup.h) and ends with CArchClose in
 * every case. Results are the codes 0-19 below (CArchGetErrorString gives their texts); the
 * detail code of the component that failed is kept in the handle (CArchLastError(h)) or, for
 * a failed create or open and a failed close, in ArchLastError (CArchLastError(NULL)).
 *
 * Every function that takes a handle checks it first (1 when it is not registered), then
 * resets the detail code, then checks the mode (1), the arguments (2) and the archive type
 * (3: bit 0 enveloped, bit 1 signed). Three functions differ: CArchLastError checks nothing
 * and never answers 1 (see there); CArchGetBzLibError leaves the detail code alone;
 * CArchAddCertificate does not reset it and sets it only when it refuses a certificate. The
 * API takes no lock: a handle is used by one thread at a time, and creating, opening and
 * closing handles from several threads is serialised by the caller.
 *
 * Memory the API hands out through a handle belongs to the handle: the caller never frees
 * it, and it stays valid until the call named at each function, or at the latest until
 * CArchClose. Buffers the caller passes (CArchGetCert, CArchGetReferens, CArchExtrMemFile,
 * CArchGetErrorString) stay the caller's.
 *
 * DN texts are 3 to 4096 characters. Give a DN as the library prints a certificate's subject
 * (CArchGetCert, SignData.sender, the line of zelto-testpki): leaf first with ";" between the
 * parts, "CN=bob;O=Zelto Test;C=KZ". That form serves every DN parameter. Two others work
 * only in part:
 *  - root first, "C=KZ;O=Zelto Test;CN=bob": taken wherever the library compares DNs (the
 *    host-wide cache matches a DN against the certificate's own Name, in any order), but a
 *    directory reads a DN as the LDAP name of the party's entry, leaf first: a recipient
 *    that is not in the cache is not found there (CArchSetRecipients 14, detail 5);
 *  - LDAP with ",", "cn=bob,o=Zelto Test,c=KZ": found in the cache and the directory, but the
 *    own DN of a receiver (CArchInitCrypt on a reading handle) is compared with the
 *    envelope's recipients part by part with values ending only at ";": written with ",",
 *    bob is not among them, and extraction answers 12 with detail 44.
 *
 * Certificates given by a caller (CArchAddCertificate, CArchSetParam 15) are checked with the
 * process-wide verifier before they reach the host-wide certificate cache: without a
 * complete, unexpired CA loaded into it every such certificate is refused (19, detail 285
 * for CArchAddCertificate).
 *
 * Time limits. The calls that need a certificate the host-wide cache does not serve ask the
 * handle's certificate store (CArchSetStore or parameter 1; until one is given, the store
 * client's default "ldap://localhost:62102", CRTS_DEFAULT_PORT of tcrtsimple.h):
 * CArchSetRecipients, CArchAddRecipient and CArchEndRecipient (the recipients' certificates,
 * and the own exchange certificate when the key container keeps none), CArchClose and
 * CArchAddSign (the own signature certificate when the key container keeps none),
 * CArchGetSignInfo (the signers' certificates, unless parameter 10 bit 0 takes them from the
 * message), and the first CArchExtrListFile or CArchExtrMemFile (the author's exchange
 * certificate, unless parameter 10 bit 1 takes it from the envelope). A directory that
 * accepts and never answers holds each fetch for one store time-out: 600 seconds, or what
 * CArchSetParam(h, 12, &seconds, 4, 0) gave the handle (the longest wait for the directory's
 * next bytes, tldapclient.h); a call that fetches several certificates may wait once for
 * each. The composite calls (carch_composite.h) make handles of their own and do
 * not set parameter 12: their fetches wait 600 seconds, with no way to shorten them.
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

/* Result codes, with the text CArchGetErrorString gives and what the code means where a
 * call answers it. The detail (CArchLastError, ArchLastError, CArchSmpLastError) is an
 * extended code: CArchGetErrorString appends its text, getExtCode (ext_codes.h) gives it
 * alone. Codes of other APIs are not in this table: CArchGetErrorString renders them
 * "Unknown error [code]" (the CMS API's 167 among them: see cms_message.h for those). */
enum CArchResult {
    CARCH_OK = 0,               /* "Success" */
    CARCH_ERR_HANDLE = 1,       /* "Error of handle": not a registered handle, or one of the
                                   other mode */
    CARCH_ERR_PARAMS = 2,       /* "Error in parameters": an argument missing or out of range */
    CARCH_ERR_TYPE = 3,         /* "Error of a type of message": the archive type lacks the bit
                                   the call needs (bit 0 enveloped, bit 1 signed) */
    CARCH_ERR_CREATE = 4,       /* "Error of creating a message": the file could not be made or
                                   completed; CArchClose of an envelope without recipients */
    CARCH_ERR_EXPORT_KEY = 5,   /* "Error of export of a key": the session key could not be
                                   wrapped for the recipients */
    CARCH_ERR_LIST_DIR = 6,     /* "Error of making list of files": CArchListDir */
    CARCH_ERR_ADD_FILE = 7,     /* "Error of adding a file to message" */
    CARCH_ERR_OPEN = 8,         /* "Error of opening a message": CArchOpen, or a file that is
                                   not an archive (detail: the reader's code) */
    CARCH_ERR_LIST_ARCH = 9,    /* "Error of making list of files in message" */
    CARCH_ERR_EXTRACT = 10,     /* "Error of extracting file from message" */
    CARCH_ERR_HASH = 11,        /* "Hash(CRC) error": the archive hash could not be
                                   made, or differs from a signer's digest (the signed data
                                   changed) */
    CARCH_ERR_CMS = 12,         /* "Error of CMS format": an envelope or signature could not be
                                   made, read or checked; the detail names the component
                                   (CArchGetSignInfo: 0 for a signed archive whose signing
                                   failed, 153 when CArchInitCrypt was not done) */
    CARCH_ERR_CSP = 13,         /* "Error of working with CSP": CArchInitCrypt failed, or was not
                                   done before a call that signs or extracts */
    CARCH_ERR_STORE = 14,       /* "Error of working with store of certificates": a recipient's
                                   or author's certificate was not obtained (detail: 2 no store
                                   reachable, 5 not found, a verifier's code) */
    CARCH_ERR_FORMAT = 15,      /* "Error of format of message" */
    CARCH_ERR_GET_CRL = 16,     /* "Error of getting CRL": GetCRLEx (pki_utility.h) */
    CARCH_ERR_SET_CA = 17,      /* "Error of setting CA certificate": SetVerify */
    CARCH_ERR_SET_CRL = 18,     /* "Error of setting CRL": SetVerify */
    CARCH_ERR_CERTIFICATE = 19  /* CArchAddCertificate: "Error of adding a certificate" */
};

/* Parameters of CArchSetParam. */
enum CArchParam {
    CARCH_PARAM_STORE_URL = 1,    /* char*: store URL of the envelope and signature objects */
    CARCH_PARAM_STORE_PROXY = 2,  /* char*: proxy URL of their stores ("" nothing); a URL their
                                     stores cannot apply answers 2 with the store client's code
                                     as detail (205 a URL that does not parse or of a scheme
                                     other than http, https, socks4, socks5, telnet; 204
                                     settings the socket cannot take), and the stores then make
                                     no connection (their fetches answer 14, detail 2) until a
                                     proxy they can apply is given */
    CARCH_PARAM_VALID_TIME = 3,   /* int*: seconds */
    CARCH_PARAM_INC_CERT = 10,    /* int*: bit 1 envelope, bit 0 signature include certificates */
    CARCH_PARAM_VERIFY_AUTHOR = 11, /* int*: bit 1 verifies the originator at extraction */
    CARCH_PARAM_TIMEOUT = 12,     /* int*: store time-out in seconds (see "Time limits"); 0 or
                                     less answers 2, nothing changed */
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

/* One signer as reported by CArchGetSignInfo / CArchGetSignInfoEx. The array and its texts
 * are the report's own, belong to the handle and stay valid until the next report on the
 * handle that succeeds or its close (co-signing on the handle in between leaves them as they
 * were). verified 0 tells no reason, and no call of this API hands one out: either the
 * certificate the message carries for the signer (include flag, CArchSetParam 10 bit 0) was
 * refused by the verifier (no CA loaded, revoked, outside its validity, another issuer), or
 * the signature does not check against the signer's certificate. A certificate taken from
 * the store instead fails the whole report: 12 with the store's or verifier's code as detail
 * (2 no store reachable, 5 not found, 285 no CA, ...). To tell the two cases of verified 0
 * apart, read the carried certificate with CArchGetCert(h, 3, sender, ...) and, in C++, ask
 * the verifier about it (GetCrtVrf, TCRTVERIFY::Verify in crt_verify.h): 0 there means the
 * signature itself does not check. */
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
/* A writing handle for a new archive file fname (under 256 bytes) with the comment of csize
 * bytes. fname is replaced (a regular file of that name only) by a close that succeeds, with
 * this handle's own file: until then the bytes go to a hidden temporary of the handle's own
 * in the same folder, which other handles creating the same name never take. type is any
 * value 0..255 (2 otherwise) and becomes the main header's type byte with every bit kept:
 * bit 0 (1) enveloped, bit 1 (2) signed, bit 4 (0x10) the mark CreateCMSFromFile sets for
 * its caller; the other bits mean nothing to the library and are kept as given (9 makes an
 * enveloped, unsigned archive that CArchOpen reports as type 9). */
int CArchCreate(void** ph, int type, char* fname, char* comment, int csize);
int CArchOpen(void** ph, int* type, char* fname);
/* A writing handle is finished (signed when its type asks for it) and the handle released
 * in every case. 12: the signature could not be made (the file is complete without it,
 * ArchLastError holds the signing code); 4: an enveloped archive whose recipients were never
 * set (the file stays, without an envelope entry, so nobody can open its content: the caller
 * removes it), or the file could not be completed (it is removed; ArchLastError holds the
 * writer's code). */
int CArchClose(void* h);
/* The detail code of a registered handle (0 when its last call had none). For NULL or any
 * pointer that is not a registered handle (a closed one too) it is ArchLastError, the detail
 * of the last failed CArchCreate, CArchOpen or CArchClose of any thread: no handle check, so
 * never 1. */
int CArchLastError(void* h);
/* The text "%s (ext=%d (%s))" of a code and its detail code (english 0: Windows-1251
 * Russian); copied with its NUL only when bufsize exceeds its length. Returns length + 1.
 * The codes 0-19 and 262 to 264 (carch_composite.h) have texts; any other code reads
 * "Unknown error [code] (ext=...)". The detail 0 names no detail: its text is the extended
 * table's "Not specified", so a success prints "Success (ext=0 (Not specified))". */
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
 * certificate leaves a detail, CArchLastError(h), from one of two number spaces:
 *  - an extended code (texts: getExtCode of ext_codes.h, CArchGetErrorString) when the
 *    certificate is refused: the verifier's 285 without a CA, 273 outside its validity, 278
 *    revoked..., or 6 for a length of 0 or less;
 *  - a code of the certificate cache (CERT_CACHE_* of cert_cache.h, 1 to 8, which have no
 *    texts: getExtCode reads these numbers as other errors) when the certificate passed but
 *    the cache could not keep it: 1 when no cache exists (a process that never called
 *    InitCertCache and finds none), 6 its lock not free in time, 7 no write permission...
 *    The two meet at 1 to 8 only for a certificate whose Name does not parse (the verifier
 *    passes the name parser's small codes through) and at 6 for a length of 0 or less.
 * Success and a NULL certificate leave the detail as it was. The cache keeps only a
 * certificate whose key OID is one it keeps for given certificates (CRTS_CACHE_OID_GIVEN of
 * tcrtsimple.h, 1.3.6.1.4.1.6801.1.8.x): one of another key OID is verified and answered 0,
 * but not kept (with or without a cache). Any certificate so kept serves every lookup on the
 * host, a server's signature certificate for vcCheckConfirm (exchange_api.h) as well as a
 * recipient's. */
int CArchAddCertificate(void* h, unsigned char* cert, long len);
/* *author, the list *names (*n DNs and a NULL) and its texts belong to the handle and stay
 * valid until the next CArchGetEnvelopInfo on it or its close. */
int CArchGetEnvelopInfo(void* h, char** author, char*** names, int* n);
int CArchGetEnvelopSN(void* h, int i, unsigned char* sn, int* len);

/* Signatures and certificates. */
/* Co-signs the message open for reading: a new version of the file, with the handle's
 * signature added to the signatures it holds, is written aside in the file's folder, readable
 * by its writer alone until it has the message's owner, group, permission bits and access ACL
 * (as far as the caller may give them; none from the folder's default ACL), flushed, and given the name once whole, so a failure or a kill
 * leaves the message as it was and a reader sees either version whole; the handle reads the
 * new one from then on. The name is taken only from the file the handle read, unchanged:
 * the two names are exchanged in one step, and exchanged back when what had the name is
 * another file or was written meanwhile, whoever wrote it (co-signers also take turns under
 * a lock on the file, waited for 3 s at most, where the file system has locks): another
 * co-signer's newer version is read and signed in its turn, so every co-signer that answers
 * 0 stands among the signers, and what another writer put under the name stays. 12 with
 * detail 127 when the name now holds another message or the lock stays held; 12 with detail
 * 123 when the new file cannot be written or flushed, or the file system cannot exchange two
 * names (NFS, SMB: the message stays as it was); 142 when no file can be made in the folder
 * (the caller needs to write the folder, not only the file) or the message was removed
 * meanwhile (it is not brought back). */
int CArchAddSign(void* h);
/* The signer report: *out (*n records and a zero-filled one) belongs to the handle, see
 * SignData. CArchGetSignInfo recomputes the archive hash and checks every signature (the
 * handle needs CArchInitCrypt); CArchGetSignInfoEx lists the signers unchecked (verified 1).
 * A signed archive without a signature entry (its signing failed at close) answers 12 with
 * detail 0; a handle without CArchInitCrypt answers 12 with detail 153 (no provider
 * context). */
int CArchGetSignInfo(void* h, SignData** out, int* n);
int CArchGetSignInfoEx(void* h, SignData** out, int* n);
/* source 2 a certificate included in the envelope, 3 in the signature (by subject dn), 7
 * the certificate given in cert / *certLen. Outputs written when non-NULL: cert (room for
 * CARCH_CERT_MAX bytes), subject and issuer (CARCH_DN_MAX + 1), serial (CARCH_SERIAL_MAX),
 * keyAlgOid (CARCH_OID_MAX); a value that does not fit answers 152 and writes nothing. */
int CArchGetCert(void* h, int source, const char* dn, unsigned char* cert, long* certLen, char* subject, char* issuer,
                 time_t* notBefore, time_t* notAfter, unsigned char* serial, long* serialLen, char* keyAlgOid);

/* Entries, listings and message information. */
/* Lists path for the writing handle (a folder: its nodes, all levels when sub; a file: that
 * file alone, named by its last component). A relative path is taken from the current
 * folder. *items belongs to the handle and stays valid until the next CArchListDir on it
 * (which frees it first, whatever it answers) or its close. Names beginning with "." are
 * left out. A listing that could not take in the whole tree fails (6) rather than leave a
 * part out: detail 147 for a nested folder it cannot open or read (no permission, no
 * descriptor left), an entry whose status cannot be read or a path beyond 511 bytes; 146
 * for a symbolic link below path that is neither the caller's (effective user's) own, nor
 * root's, nor made by the owner of what it leads to (every link of a chain, and links on a
 * folder's way, must pass). Links that lead nowhere (a missing target, a loop) are left
 * out as before. Links on path itself are the caller's and are followed. */
int CArchListDir(void* h, char* path, bool sub, ArchListItem** items, int* n);
/* Adds the node of item->name from the last CArchListDir: add a listing's items before
 * listing again (7 with detail 203 for a name that listing lacks; 7 with detail 146 when a
 * link the listing's rule refuses has taken the name's place or way since). */
int CArchAddListFile(void* h, ArchListItem* item);
int CArchAddMemFile(void* h, ArchListItem* item, unsigned char* data);
/* 1 (lowest) to 5 (highest: a listing sorted with the key "p" puts 5 first, "P" puts 1
 * first); below 1 is stored as 3, above 5 as 5. */
int CArchSetPriority(void* h, int priority);
/* The 32-character reference and its NUL into the caller's 33 bytes at ref. A writing
 * handle makes it from the files added before its first call (a reader from all the
 * message's files), so a writer reads it after the last file is added. A message travels as
 * <reference>.cms, a name the archive API never gives: the writer reads the reference before
 * CArchClose and renames the closed file (CreateCMSFromFile of carch_composite.h names its
 * message so itself). */
int CArchGetReferens(void* h, char* ref);
int CArchGetMainInfo(void* h, ArchMainInfo* info);
/* *memo: the reader's NUL-terminated copy of the comment, the handle's until its close. */
int CArchGetComment(void* h, unsigned char** memo, int* len);
/* *items (the file and folder entries, never the envelope and signature entries) belongs to
 * the handle and stays valid until the next CArchListArchFile on it or its close. */
int CArchListArchFile(void* h, ArchListItem** items, int* n);
/* The entry goes under dest_path as a whole, checked file or not at all: it is written under
 * a hidden temporary of this call's own and takes its name only while the name is free (an
 * existing one: 10 with detail 241); its permission bits are the stored ones narrowed by the
 * process umask, and the folder is flushed to the disk before the call returns (a folder its
 * user may write and search but not read, a drop box, cannot be flushed by that user: the
 * call goes on without that flush; a flush made that fails is 10 with detail 123). */
int CArchExtrListFile(void* h, ArchListItem* item, char* dest_path, bool keep_path);
/* The entry's original bytes into the caller's out, which holds item->origSize bytes. */
int CArchExtrMemFile(void* h, ArchListItem* item, unsigned char* out);
int CArchGetBzLibError(void* h, int* err);

#ifdef __cplusplus
}
#endif

#endif
