/* Node stores: places that hold named nodes (files and directories), such as a local
 * directory or a message server. TVNodes is the abstract interface every store implements;
 * VNode is one listing entry; _vStat64 the file-status summary read by vStat64. */
#ifndef ZELTO_VNODES_H
#define ZELTO_VNODES_H

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Open flags of OpenNode (bits). */
#define VN_OPEN_READ 0x0
#define VN_OPEN_WRITE 0x1     /* write; the node is created when missing */
#define VN_OPEN_RDWR 0x2      /* read and write (local stores) */
#define VN_OPEN_NEW 0x100     /* refuse a node that already exists (with write: 257) */
#define VN_OPEN_TRUNC 0x200   /* overwrite an existing node */
#define VN_OPEN_APPEND 0x800  /* append */

/* Names of certificate nodes (the certificate store client's fallback to a node store) begin
 * with VN_CERT_NODE_PREFIX; a certificate is a few KiB, so a certificate node of more than
 * VN_CERT_NODE_MAX bytes is refused before it is read. */
#define VN_CERT_NODE_PREFIX "$$Certificate$$"
#define VN_CERT_NODE_MAX (64 * 1024)

/* One listing entry. Texts are owned by the store (allocated with malloc); every field not
 * filled is zero; a name-only listing fills name alone. */
typedef struct VNode {
    char* name;      /* local listing: the path relative to the listed directory */
    char* owner;     /* user name or numeric id as text; NULL in a name-only listing */
    char* group;     /* group name or numeric id as text; NULL in a name-only listing */
    char* reserved;  /* always NULL; freed with the node when set */
    uint64_t mode;   /* file type and permission bits, as in stat */
    uint64_t nlink;
    uint64_t mtime;
    uint64_t mtimeNsec;
    uint64_t atime;
    uint64_t atimeNsec;
    uint64_t ctime;
    uint64_t ctimeNsec;
    uint64_t size;
    long priority;   /* 1 to 5; 3 when the node carries none; 0 in a local name-only listing */
} VNode;

typedef struct _vStat64 {
    uint64_t mode;
    uint64_t nlink;
    uint64_t size;
    uint64_t ctime;
    uint64_t ctimeNsec;
    uint64_t mtime;
    uint64_t mtimeNsec;
    uint64_t atime;
    uint64_t atimeNsec;
} _vStat64;

/* stat of path: 0 with every field of st filled; -1 with st unchanged. */
int vStat64(const char* path, _vStat64* st);

/* A new zero-filled node with a copy of name (NULL when memory runs out). */
VNode* vnode_new(const char* name);
/* Frees a node and its texts (name, owner, group, reserved); NULL is ignored. */
void vnode_free(VNode* node);

#ifdef __cplusplus
}

/* The abstract node store. Calling order: Connect (either form), then the other operations;
 * OpenNode, then LseekNode / ReadBlock / WriteBlock on that node, then CloseNode before the
 * next OpenNode; List (which frees the previous listing), optionally Sort, read list and
 * count, then ListFree or the next List; Disconnect, then destruction. Results are extended
 * codes: 0 success, the node-store family 121 to 143 or a store's session codes; -1 from the
 * Connect form a store does not support. One thread at a time uses a store. */
class TVNodes {
public:
    VNode** list = nullptr;  /* nodes of the last List, owned by the store */
    int count = 0;

    virtual ~TVNodes() {}
    /* Binds the store to a local location (a directory or one file). */
    virtual int Connect(char* location) = 0;
    /* Opens a session with a remote server. */
    virtual int Connect(char* host, char* port, char* prof, char* mydn, int timeout, int idle, char* out,
                        int proxy_type, char* proxy_host, int proxy_port, char* proxy_user, char* proxy_pass,
                        char* proxy_exclude) = 0;
    virtual int Disconnect() = 0;
    /* Mode 0 names only, 1 names and attributes, 2 as 1 and recursive, 3 as 1 with message
     * priorities, 4 as 2 with message priorities. */
    virtual int List(int mode) = 0;
    /* Sorts list in place by key letters (N n T t S s P p, U: unsorted). */
    virtual int Sort(char* keys) = 0;
    /* Opens one node; for a write *size is the expected size; afterwards *size is the
     * node's size. */
    virtual int OpenNode(char* name, unsigned long* size, int flags) = 0;
    virtual int CloseNode() = 0;
    virtual int DelNode(char* name) = 0;
    virtual int RenameNode(char* from, char* to) = 0;
    virtual int LseekNode(unsigned long offset) = 0;
    /* Reads exactly len bytes; fewer is a failure. */
    virtual int ReadBlock(unsigned char* buf, unsigned long len) = 0;
    /* Writes exactly len bytes; fewer is a failure. */
    virtual int WriteBlock(unsigned char* buf, unsigned long len) = 0;
    /* Permission bits and, with a non-zero mtime, access and modification times. */
    virtual int SetAttr(char* name, unsigned long mode, unsigned long mtime) = 0;
    virtual bool isConnect() = 0;
    virtual int GetLastCPError() = 0;
    /* Frees list and its nodes; list NULL, count 0. */
    virtual int ListFree() = 0;

protected:
    TVNodes() = default;
    /* Frees list and its nodes and leaves list NULL and count 0: the common part of every
     * store's ListFree. */
    void freeListing();
    TVNodes(const TVNodes&) = delete;
    TVNodes& operator=(const TVNodes&) = delete;
};

#endif /* __cplusplus */

#endif
