/* The host-wide certificate cache: one System V shared-memory segment (key 4455, 0x42000
 * bytes, mode 0664) shared by every process of the host and guarded by a set of two System V
 * semaphores (key 4454: 0 the access lock, 1 the owner marker of the process that created
 * the cache). Other builds on the host read and write the same segment, so its record
 * layout is a fixed format:
 *
 *   five items, each an 8-byte head (u32 length, 4 zero bytes) and its bytes zero-padded to
 *   a multiple of 8: serial number, subject DN text with its NUL, key OID text with its NUL,
 *   public key, certificate DER; then u64 `added` (seconds since the epoch) and u64
 *   `certTime` (0 means the record is never returned). Numbers are in host byte order.
 *
 * Records lie newest first from offset 0; a serial length of 0 ends them; no record starts
 * above 0x40000 or is longer than 8192 bytes. Lookups copy the whole segment under the lock
 * and read their private copy as untrusted bytes: a record whose items do not fit the
 * KEYSLIST fields is skipped, and the walk ends at a record that runs past the segment or
 * past 8192 bytes.
 *
 * An addition sets the first serial length to 0 before it moves the records down and writes
 * the new record's serial length last, so a writer that dies in the middle (killed while it
 * holds the lock, which its undo then frees) leaves the segment reading as empty, never a
 * record made of parts of two: the records it held are dropped, and the next addition starts
 * the list again in front of that 0.
 *
 * A cache hit is a certificate somebody put there: any process of the owner's user or group
 * can plant records. Callers that require verified certificates verify a hit themselves. */
#ifndef ZELTO_CERT_CACHE_H
#define ZELTO_CERT_CACHE_H

#include <pthread.h>
#include <stdint.h>

#define CERT_CACHE_SEM_KEY 4454
#define CERT_CACHE_SHM_KEY 4455
#define CERT_CACHE_SHM_SIZE 0x42000
#define CERT_CACHE_READ_LIMIT 0x40000 /* no record is read that starts above this offset */
#define CERT_CACHE_RECORD_MAX 8192
#define CERT_CACHE_CA_MAX_AGE 86400 /* age limit of the CA record (serial 0x00) */

/* Result codes. */
#define CERT_CACHE_OK 0
#define CERT_CACHE_NO_SEMAPHORE 1 /* semaphore set missing; InitCertCache: a live owner holds the cache */
#define CERT_CACHE_NO_SEGMENT 2   /* segment missing; InitCertCache: semaphore set not created */
#define CERT_CACHE_ATTACH 3       /* segment not attached; InitCertCache: segment not created */
#define CERT_CACHE_NEW_ATTACH 4   /* InitCertCache: the new segment not attached */
#define CERT_CACHE_TOO_LARGE 5    /* AddCertNode: the record would exceed 8192 bytes, or a bad length */
#define CERT_CACHE_LOCK 6         /* the access lock was not free within the wait (a few seconds, or the
                                     store client's time-out when shorter), counted from the
                                     call's start, the wait on the process's own locks
                                     included; the segment is untouched */
#define CERT_CACHE_READ_ONLY 7    /* this process may not write the segment */
#define CERT_CACHE_NO_MEMORY 8    /* AddCertNode, GetCertNodeBy: out of memory; the segment is untouched */
#define CERT_CACHE_NOT_FOUND 100
#define CERT_CACHE_BAD_CN 0xBAD0003 /* getNodeByCN: CN NULL or shorter than 5 characters */

/* Lookup kinds of GetCertNodeBy. */
#define CERT_CACHE_BY_SERIAL 0
#define CERT_CACHE_BY_PUBKEY 1
#define CERT_CACHE_BY_DN_OID 2
#define CERT_CACHE_BY_CN 4

/* The record a lookup fills. */
typedef struct KEYSLIST {
    unsigned char serial[128];
    uint32_t serialLen;
    char dn[4096];
    char keyOid[128];
    unsigned char pubKey[1280];
    uint32_t pubKeyLen;
    unsigned char cert[4096];
    uint32_t certLen;
    uint64_t added;
    uint64_t certTime;
    uint64_t reserved; /* always 0 */
} KEYSLIST;

#ifdef __cplusplus
extern "C" {
#endif

/* This process's view of the cache: ids of the semaphore set and segment, the attachment
 * (NULL when not attached) and the two zeros that reset both semaphores. */
extern int csemid;
extern int cshmid;
extern char* csh_ptr;
extern unsigned short csemb[2];

/* Creates the cache afresh, empty, with this process as its owner: 0; 1 another live
 * process owns it (nothing changed, or it took the owner marker meanwhile); 2 semaphore set,
 * 3 segment not created; 4 not attached; 6 the lock not free within the wait. The cache
 * outlives its owner with its records, but once no live process owns it this call empties
 * it: a process that wants the records another process left (a receiver after its sender)
 * does not call it, and attaches to the cache it finds at its first lookup or addition. No
 * other call creates a cache: a process that does not call it while the host has none works
 * without one. Its lookups miss (the store client asks the directory, then the node store),
 * what it fetches is not kept, and its additions answer 1 (CArchAddCertificate of
 * carch_api.h answers 19 with detail 1, a code of this header, not an extended code). */
int InitCertCache(void);
/* Detaches and removes the segment and the semaphore set for every process (when attached). */
void DelCertCache(void);
/* Puts a record at the head of the cache; the oldest bytes fall off the end. NULL texts count
 * as "". Interrupted, it leaves the cache reading as empty. 0, 1, 2, 3, 5 (record over 8192
 * bytes), 6, 7, 8. */
int AddCertNode(unsigned char* serial, int serialLen, char* dn, char* keyOid, unsigned char* pubKey,
                int pubKeyLen, unsigned char* cert, int certLen, unsigned long certTime);
/* The newest record not older than maxAge seconds (maxAge read as unsigned) whose
 * certificate time is not 0 and that matches: by 0 the serial (key, keyLen), 1 the public key
 * (key, keyLen), 2 the exact key OID and dn naming its certificate's subject (compared with
 * the certificate's own Name, so in any order and with "," or ";"; ccompare_dn of the record's
 * DN text only when the certificate does not parse), 4 the whole CN of its certificate's
 * subject equal to key.
 * 0 (out filled), 100, 1, 2, 3, 6, 8. */
int GetCertNodeBy(int by, int maxAge, unsigned char* key, int keyLen, char* dn, char* keyOid, KEYSLIST* out);
/* Sets the age limit of keyslist's lookups. */
void SetCertValidTime(unsigned long seconds);

/* The cache's DN comparison: blanks removed, one trailing ';' dropped, the first "c=", "o="
 * and "cn=" (any case of "cn") upper-cased; then byte comparison. 0 when equal. */
int ccompare_dn(char* a, char* b);
/* 0 when this process (real user and group ids) may write the segment; 1 its status not
 * readable; 2, 3, 4 the owner, group or other bits (whichever apply) lack write. */
int cshm_right_write(int shmid);
/* One semaphore operation; two operations on one semaphore as one atomic step. 0 or 1. */
int cmysemop1(int semid, short num, short op, short flags);
int cmysemop2(int semid, short num, short op1, short flags1, short op2, short flags2);
/* Copies n / 8 whole 8-byte words. */
void cmymemcpy(void* dst, void* src, int n);
/* Copies src, or its first size - 4 characters and "..." when it has size characters or
 * more; dst holds size bytes. */
void cmystrcpy(char* dst, char* src, int size);

#ifdef __cplusplus
}

/* The process-wide front end of the cache. In the thread-safe builds one class-wide mutex
 * serialises every lookup and addition of all instances (and so the first attachment). */
class TKeysList {
public:
    /* Maximum age in seconds of the records that lookups return. */
    long validTime;

    explicit TKeysList(int seconds);
    ~TKeysList();
    TKeysList(const TKeysList&) = delete;
    TKeysList& operator=(const TKeysList&) = delete;

    int addNode(unsigned char* serial, int serialLen, char* dn, char* keyOid, unsigned char* pubKey, int pubKeyLen,
                unsigned char* cert, int certLen, unsigned long certTime);
    /* The single serial byte 0x00 is the CA record: it is accepted up to 86400 seconds old. */
    int getNodeBySN(unsigned char* serial, int len, KEYSLIST* out);
    int getNodeByKey(unsigned char* key, int len, KEYSLIST* out);
    int getNodeByOID(char* dn, char* keyOid, KEYSLIST* out);
    /* CERT_CACHE_BAD_CN without touching the cache when cn is NULL or shorter than 5. */
    int getNodeByCN(char const* cn, KEYSLIST* out);
    void setValidTime(unsigned long seconds);

    /* Storage of the class-wide mutex (critical_section.h); used in the thread-safe builds
     * only, and initialised while at least one instance exists. */
    static pthread_mutex_t hKLCriticalSection;

private:
    int maxAge() const;
};

/* The process-wide instance (validity 3600 seconds), made by the library's start-up object
 * (zelto_startup.h) and never destroyed. */
extern TKeysList* keyslist;
#endif /* __cplusplus */

#endif
