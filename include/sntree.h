/* Indexes of revoked serial numbers: serial records and CRL entry records kept in AVL trees,
 * ordered by the serial comparison rule. */
#ifndef ZELTO_SNTREE_H
#define ZELTO_SNTREE_H

#include "avltree.h"

#define SN_MAX_LEN 260

#ifdef __cplusplus
extern "C" {
#endif

/* One revoked entry of a CRL's raw revoked list; the pointers point into the loaded CRL. */
typedef struct RevInfo {
    long serialLen;       /* content octets of the serialNumber INTEGER */
    unsigned char* serial;
    long dateLen;         /* characters of the revocationDate text */
    unsigned char* date;  /* UTCTime or GeneralizedTime content, not NUL-terminated */
    long extsLen;         /* whole crlEntryExtensions TLV, 0 when absent */
    unsigned char* exts;  /* start of that TLV, NULL when absent */
    int position;         /* index in the entry array */
} RevInfo;

/* A serial record of TSNTREE. */
typedef struct SNRecord {
    unsigned char* serial;
    int length;           /* 1..260 */
    int position;         /* entry index in the CRL's revoked list */
} SNRecord;

/* Serial order of two SNRecord (compsn) or two RevInfo (compsnf) records: serials compare as
 * the integers they denote. A four-octet SNRecord serial is a host-order 32-bit value (the
 * library's INTEGER convention); all other serials are INTEGER content octets, compared
 * without redundant leading sign octets, shorter first, then byte by byte. */
int compsn(void* a, void* b);
int compsnf(void* a, void* b);

#ifdef __cplusplus
}

/* Index of serial records (CRL load mode 1 and CRLs being built). */
class TSNTREE {
public:
    explicit TSNTREE(int copy);
    ~TSNTREE();
    TSNTREE(const TSNTREE&) = delete;
    TSNTREE& operator=(const TSNTREE&) = delete;

    /* 0; 1 serial NULL or position < 0; 2 length not 1..260; 3 not stored (equal serial
     * already indexed, or no memory). */
    int Add(unsigned char* serial, long len, int position);
    /* 0; 1; 2; 3 not found. */
    int Del(unsigned char* serial, long len);
    int Sch(unsigned char* serial, long len, int* position);
    /* After the entry at position was removed from the CRL: later positions move down by one. */
    int Trv(int position);

    int count;
    tree_s* root;
    int copy;
};

/* Index of RevInfo copies (CRL load mode 3). */
class TSNTREEF {
public:
    TSNTREEF();
    ~TSNTREEF();
    TSNTREEF(const TSNTREEF&) = delete;
    TSNTREEF& operator=(const TSNTREEF&) = delete;

    /* 0; 1 NULL; 3 not stored (equal serial already indexed, or no memory). */
    int Add(RevInfo* rec);
    /* The record with an equal serial (content octets), or NULL. */
    RevInfo* Sch(unsigned char* serial, long len, int* position);
    /* Writes the records in order into array (count entries), setting positions 0..count-1. */
    int Get(RevInfo** array);

    int count;
    tree_s* root;
};

#endif /* __cplusplus */

#endif
