/* The ASN.1 tree engine. A TASN1 holds one ASN.1 value as a tree of TLVNODE records: built
 * node by node, read from BER or DER, written in DER or in the indefinite-length form.
 * Tags are one octet (class 0xC0, constructed 0x20, number 0x1F); SET and SET OF contents
 * keep the order they were built or read in.
 *
 * Paths: every addressing operation takes, after its named arguments, child indexes
 * (0 = first child) ended by ASN1_END (0xffffff); ASN1_END alone names the current root.
 * At most 63 indexes precede the marker. */
#ifndef ZELTO_TASN1_H
#define ZELTO_TASN1_H

#include "asn1_codes.h"
#include "asn_values.h"

#define ASN1_END 0xffffff
/* Longest path: 63 indexes and the marker. */
#define ASN1_MAX_PATH 64

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TLVNODE TLVNODE;

/* Writes tag and len in minimal definite form (2 to 6 octets) to out; returns the size. */
int asn_setTL(unsigned char tag, unsigned long len, unsigned char* out);
/* Decodes the header at p, reading no octet at or beyond end; returns its size (0 on
 * failure: no room, a length field of five octets or more). An indefinite length (0x80)
 * becomes the offset of the closing end-of-contents from p, or end - p when there is none. */
int asn_getTL(const unsigned char* p, unsigned char* tag, long* len, const unsigned char* end);
/* Offset from p of the end-of-contents that closes the indefinite element at p, scanning
 * no further than size octets; -1 when there is none. */
long asn_get_idef_final(const unsigned char* p, long size);
/* True when 0 <= index < count of node. */
int asn_chl_exist(const TLVNODE* node, int index);

#ifdef __cplusplus
}

/* One tag-length-value node. */
struct TLVNODE {
    TLVNODE* parent;          /* null for a tree's embedded root */
    unsigned char header[6];  /* tag, then the length in minimal definite form */
    unsigned char* value;     /* primitive content followed by a zero octet; null when empty
                                 and for constructed nodes */
    char* oid;                /* dotted text of an OBJECT IDENTIFIER, made on first query */
    TLVNODE** children;       /* child pointers of a constructed node; null while none */
    int capacity;             /* slots in children */
    int count;                /* children, in encoding order */
    union {                   /* short contents and the first child pointers live here */
        unsigned char bytes[48];
        TLVNODE* first[4];
    } local;
};

class TASN1 {
public:
    explicit TASN1(unsigned char tag);
    ~TASN1();
    TASN1(const TASN1&) = delete;
    TASN1& operator=(const TASN1&) = delete;

    /* Appends a node as the last child of the constructed node at the path. Constructed
     * tags make an empty node; universal INTEGER with len 4 takes a native unsigned int;
     * BIT STRING takes the data octets without the unused-bits octet; OBJECT IDENTIFIER
     * takes NUL-terminated dotted text; anything else len octets of data. */
    int AddNode(unsigned char tag, long len, unsigned char* data, ...);
    /* Places a new node (made as by AddNode) at the position of the node at the path. */
    int InsertNode(unsigned char tag, long len, unsigned char* data, ...);
    /* Reports the node at the path; any out pointer may be null. INTEGER content of up to
     * four octets (five with a leading zero) that is not negative comes back as a host-order
     * unsigned 32-bit value with len 4; OBJECT IDENTIFIER as dotted text; BIT STRING
     * without its unused-bits octet. */
    int InfoNode(unsigned char* tag, int* count, long* len, unsigned char** value, ...);
    /* Checks that buf holds exactly one well-formed element of len octets. */
    int CheckTree(unsigned char* buf, long len);
    /* Replaces the node at the path by the element at buf. Without a length the element's
     * own header bounds the read (the buffer size bounds an indefinite outer element), so
     * buf must have passed CheckTree; prefer ReadTreeLen. */
    int ReadTree(unsigned char* buf, ...);
    int ReadTreeLen(const unsigned char* buf, long len, ...);
    /* Appends the element at buf as the last child of the constructed node at the path. */
    int AddTree(unsigned char* buf, ...);
    int AddTreeLen(const unsigned char* buf, long len, ...);
    /* Size of the node's encoding in the current output format. */
    int SizeTree(long* size, ...);
    /* Writes the node's encoding; buf holds at least the size from SizeTree. */
    int WriteTree(unsigned char* buf, ...);
    /* The same, failing with ASN1_ERR_TOO_LONG when size octets are not enough. */
    int WriteTreeLen(unsigned char* buf, long size, ...);
    /* Deletes the node at the path (the first argument is unused); on the top of the tree
     * it leaves the tag with length 0. */
    int DelTree(void* unused, ...);
    /* Gives the node at the path a new tag octet. When the constructed bit changes, the
     * node's encoding is checked and read back under the new tag; content that does not
     * form elements leaves the node unchanged and answers the check code. */
    int SetTeg(int tag, ...);
    /* Moves the current root: 0 absolute path, 1 relative path, 2 up N levels (N the single
     * path value, else 1), other modes swap the current and previous roots. */
    int SetNewRoot(int mode, ...);
    void SetBufSize(long size) { bufSize = size; }
    void setOutFormat(int format) { outFormat = format; }

    /* Path given as an array (n indexes, no marker), for callers that build paths. */
    TLVNODE* FindNode(const int* path, int n);
    TLVNODE* Root() { return &root; }
    TLVNODE* CurrentRoot() { return curRoot; }

protected:
    /* The working operations on nodes, for the classes built on the tree. */
    int addNode(TLVNODE* parent, int index, unsigned char tag, long len, const unsigned char* data, int raw);
    int infoNode(TLVNODE* node, unsigned char* tag, int* count, long* len, unsigned char** value);
    int readTree(TLVNODE* node, const unsigned char* buf, long len);
    int addTree(TLVNODE* node, const unsigned char* buf, long len);
    int writeTree(TLVNODE* node, unsigned char* buf, long size);
    long sizeTree(const TLVNODE* node) const;  /* DER size */
    long sizeTree2(const TLVNODE* node) const; /* indefinite-form size */
    long sizeOf(const TLVNODE* node) const;    /* size in the current output format */
    int delTree(TLVNODE* node);
    int setTeg(TLVNODE* node, int tag);
    int setRoot(int mode, const int* path, int n);
    long legacyBound(const unsigned char* buf) const;
    void rootsLeaving(TLVNODE* node, bool keep_node);

    TLVNODE root;
    TLVNODE* curRoot;
    TLVNODE* prevRoot;
    long checkLen;
    long position;
    long bufSize;
    int outFormat;
};

#endif /* __cplusplus */

#endif
