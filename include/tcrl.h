/* X.509 certificate revocation lists: building, loading in four modes, validation, getters
 * and the lookup of revoked serial numbers.
 *
 * Load modes: 1 keeps the CRL as a tree with an index of the revoked serials; 2 keeps the
 * revoked list as one opaque value and no index; 3 adds an index of entry records over the
 * opaque list (fast lookups for very long CRLs); 4 adds a flat array of entry records in CRL
 * order. Any other mode loads as mode 1 without an index. Every mode takes DER only, so that
 * a loaded CRL and its TBS come back as the octets that were loaded and signed.
 *
 * Serials given to and returned by the class follow the INTEGER convention of the tree
 * engine: a non-negative value below 2^32 travels as a host-order unsigned int of length 4,
 * any other value as its content octets. In modes 3 and 4 the entry getters hand out the
 * content octets as they stand in the CRL. */
#ifndef ZELTO_TCRL_H
#define ZELTO_TCRL_H

#include "sntree.h"
#include "tasn1.h"

/* Load modes. */
#define CRL_MODE_TREE 1
#define CRL_MODE_LIST 2
#define CRL_MODE_INDEX 3
#define CRL_MODE_ARRAY 4

/* Result codes (operations answer 0 on success). */
#define CRL_OK 0
#define CRL_ERR_NOT_READY (-1)
/* Load and TBS validation. */
#define CRL_ERR_FORMAT (-1)        /* not one DER CRL element of the given length, or list walk failed */
#define CRL_ERR_TBS_COUNT (-2)     /* TBS holds fewer than 3 or more than 7 elements */
#define CRL_ERR_EXTENSIONS (-3)    /* crlExtensions [0] does not hold exactly one element */
#define CRL_ERR_ALLOC (-4)
#define CRL_ERR_SIGALG (-5)        /* signature AlgorithmIdentifier malformed */
#define CRL_ERR_SIGALG_OID (-6)
#define CRL_ERR_ISSUER (-7)
#define CRL_ERR_THIS_UPDATE (-8)
#define CRL_ERR_EXTRA (-9)         /* optional TBS elements left over */
#define CRL_ERR_ALG_MISMATCH (-10) /* outer and TBS signature algorithms differ */
#define CRL_ERR_ENTRY_PARSE (-11)  /* mode 3 entry parse */
#define CRL_ERR_ENTRY_COUNT (-20)  /* mode 4 entry count or parse */
/* Entry check. */
#define CRL_ERR_ENTRY_NOT_SEQ (-20)
#define CRL_ERR_ENTRY_SIZE (-21)
#define CRL_ERR_ENTRY_SERIAL_POS (-22)
#define CRL_ERR_ENTRY_SERIAL_EMPTY (-23)
#define CRL_ERR_ENTRY_DATE_POS (-24)
#define CRL_ERR_ENTRY_DATE_LEN (-25)
#define CRL_ERR_ENTRY_TAG (-26)
/* Builder. */
#define CRL_ERR_LIST_MODE (-10)    /* the CRL was loaded in a list mode */
/* Lookups. */
#define CRL_ERR_NO_LIST (-2)       /* no revoked list, or no entries */
#define CRL_ERR_NOT_LISTED (-3)

/* Codes of the revoked-list walk (num_list_lock). */
#define CRL_LOCK_OK 0
#define CRL_LOCK_LENGTH 1
#define CRL_LOCK_OUTER_TAG 2
#define CRL_LOCK_TBS_TAG 3
#define CRL_LOCK_SIGALG_TAG 4
#define CRL_LOCK_SIGALG_END 5
#define CRL_LOCK_ISSUER_TAG 6
#define CRL_LOCK_ISSUER_END 7
#define CRL_LOCK_THIS_UPDATE 8
#define CRL_LOCK_NO_LIST 10

/* Codes of the entry parse and count (list_parse, list_count). */
#define CRL_LIST_OK 0
#define CRL_LIST_NOT_SEQ 2
#define CRL_LIST_SERIAL 3
#define CRL_LIST_STORE 4
#define CRL_LIST_DATE 5
#define CRL_LIST_EXTS 6

#ifdef __cplusplus

class TRDName;

class TCRL : public TASN1 {
public:
    TCRL();
    ~TCRL();
    TCRL(const TCRL&) = delete;
    TCRL& operator=(const TCRL&) = delete;

    /* Builder. */
    int CreateTBS();
    int SetSignAlgorithm(const char* oid);
    int SetIssuerName(const unsigned char* der);
    int SetIssuerNameStr(const char* dn);
    /* Dates of 13 (UTCTime form) or 15 characters (GeneralizedTime form); nextUpdate may be
     * NULL. A 15-character date of the years 1950-2049 is stored as UTCTime. */
    int SetValidity(const char* thisUpdate, const char* nextUpdate);
    int AddRevokedCert(const unsigned char* serial, long len, const char* date, const unsigned char* entryExts);
    int AddRevokedCert(unsigned serial, const char* date, const unsigned char* entryExts);
    int DelRevokedCert(const unsigned char* serial, long len);
    int DelRevokedCert(long serial);
    int DelRevokedCertNum(int i);
    int SetExtensions(const unsigned char* der);
    /* Replaces the extensions of entry i (which already has them) without validation. */
    int SetRevCertEntryExts(int i, unsigned char* der);
    int AddSignature(const unsigned char* sig, long len);

    /* Encodings: size first (GetTBSSize also removes an empty extensions [0] and an empty
     * nextUpdate), then the writer into a buffer of that size. */
    long GetTBSSize();
    int GetTBS(unsigned char* out);
    long GetCRLSize();
    int GetCRL(unsigned char* out);

    int GetCRLVersion();
    int GetSignAlgorithm(char** oid);
    long GetIssuerNameSize();
    int GetIssuerName(unsigned char* out);
    /* 15-character texts (16 bytes each); nextUpdate "" when absent. */
    int GetValidity(char* thisUpdate, char* nextUpdate);
    long GetExtensionsSize();
    int GetExtensions(unsigned char* out);
    /* The signature bits as stored; out NULL reports the length only. */
    int GetSignature(unsigned char* out, long* len);
    /* The signature bits in the byte order of the provider: as stored for the two
     * algorithms that store them so, reversed (in a buffer of the object) for all others. */
    int GetSignature(unsigned char** out, long* len);
    /* Structural check of a DER CertificateList of len octets without building a tree. */
    int CheckBody(const unsigned char* der, long len);
    int GetRevCertsCount() const { return revCount; }

    /* Loading. The input is only read. */
    int Set_CRL(int mode, const unsigned char* der, long len);
    int SetCRL(const unsigned char* der, long len) { return Set_CRL(CRL_MODE_TREE, der, len); }
    int SetCRLTree(const unsigned char* der, long len) { return Set_CRL(CRL_MODE_INDEX, der, len); }

    /* Lookups of a serial (INTEGER convention). */
    int existRevCert(const unsigned char* serial, long len, int* pos);
    int findRevCert(const unsigned char* serial, long len);
    /* 1 listed (position set when pos is given), 0 otherwise. */
    int CheckRevokedCert(const unsigned char* serial, long len, int* pos);
    int CheckRevokedCert(long serial, int* pos);

    /* Entry getters for entry i of the current mode. */
    long GetRevCertSerialSize(int i);
    int GetRevCertSerial(int i, unsigned char* out);
    int GetRevCertSerial(int i, unsigned char** ptr, long* len);
    int GetRevCertSerial(int i, unsigned* out);
    /* The date as 15 characters into out (16 bytes); "" on any failure. */
    char* GetRevCertDate(int i, char* out);
    long GetRevCertEntryExtsSize(int i);
    int GetRevCertEntryExts(int i, unsigned char* out);

    /* Walks a DER CertificateList (or TBSCertList with isTBS) of len octets to its revoked
     * list and writes that header's tag: 0x04 with lock non-zero, 0x30 with lock 0. */
    int num_list_lock(unsigned char* der, long len, bool isTBS, int lock);
    /* Entry records of an opaque revoked list: into the entry index (toIndex 1) or into the
     * flat records in CRL order (0). */
    int list_parse(int toIndex, unsigned char* list, long len);
    int list_count(unsigned char* list, long len, int* count);

    /* Validation of the loaded tree (entries checked too with checkEntries, outside the
     * list modes) and of the revoked entries alone. */
    int checkTBS(bool checkEntries);
    int checkCRLList();

private:
    void resetState();
    void freeIndexes();
    TLVNODE* tbs();
    TLVNODE* tbsAt(int pos);
    int replaceIssuer(TRDName& name);
    TLVNODE* entryNode(int i);
    const RevInfo* entryRecord(int i);
    int entryCheck(int i);
    int buildListTree(const unsigned char* der, long len);
    int indexTreeSerials();
    int addRevoked(const unsigned char* serial, long len, const char* date, const unsigned char* exts);
    int delRevokedAt(int i);
    int setDate(TLVNODE* node, const char* date);
    int signatureBits(const unsigned char** bits, long* len);
    bool buildSerialKeys();
    int searchSerialKeys(const unsigned char* serial, long len);

    /* Search keys of the mode 3 entry array, in its order: canonical serial length and the
     * first eight canonical octets, so that a lookup reads one contiguous array. */
    struct SerialKey {
        unsigned long long prefix;
        long len;
    };

    bool ready;
    int version;
    int versionAbsent;
    int nextUpdatePos;
    int revListPos;
    int revCount;
    int extPos;
    unsigned char* sigBuf;
    long sigBufSize;
    TSNTREE* snIndex;
    TSNTREEF* entryIndex;
    RevInfo** entryArray;
    RevInfo* entryRecords;
    SerialKey* serialKeys;
    unsigned char* listPtr;
    long listLen;
    bool listMode;
};

#endif /* __cplusplus */

#endif
