/* The local directory node store TFVNodes and the node-list sort shared by every store.
 *
 * A TFVNodes object is bound to a root directory (node names are paths below it), to the
 * file-system root (Connect("/") or Connect("")), or to one file (single-file mode: the
 * store lists that file alone and opens it whatever name it is given). Root and node paths
 * are limited to FVN_PATH_MAX - 1 bytes; longer ones are refused or skipped. */
#ifndef ZELTO_FVNODES_H
#define ZELTO_FVNODES_H

#include "vnode_codes.h"
#include "vnodes.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Buffers of root and node paths: at most 511 bytes and the terminating zero. */
#define FVN_PATH_MAX 512
/* Buffers of owner and group names filled by getregnames: names are cut to 143 bytes. */
#define FVN_NAME_MAX 144

/* Message priority of an archive file: the priority byte of its main header (1 to 5), or 3
 * when the file cannot be read, is shorter than a main header, lacks the archive magic or
 * carries 0 or a value above 5. */
int fvn_get_priority(const char* path);

/* 0 when name has at least 5 characters and ends with ".cms" in any letter case; non-zero
 * otherwise (also for NULL). */
int fvn_check_ext(const char* name);

/* Size of the file at path: false with *size set; true on failure with *size unchanged. */
bool GetLength64(const char* path, unsigned long* size);

/* Comparisons of two elements of a VNode* array (each argument points to a VNode*):
 * 1 names byte-wise, 2 modification time (seconds, then nanoseconds), 3 size, 4 priority;
 * the r forms give the opposite order. */
int vn_cmp1(const void* a, const void* b);
int vn_cmp2(const void* a, const void* b);
int vn_cmp3(const void* a, const void* b);
int vn_cmp4(const void* a, const void* b);
int vn_cmp1r(const void* a, const void* b);
int vn_cmp2r(const void* a, const void* b);
int vn_cmp3r(const void* a, const void* b);
int vn_cmp4r(const void* a, const void* b);

typedef int (*vn_cmp_fn)(const void*, const void*);

/* Shell sort with gaps n/2, n/4, ... 1 (not stable). elemSize is not used. A non-zero
 * *cancel (polled between comparisons; cancel may be NULL) stops the sort, leaving a
 * permutation of the nodes. */
void vn_qsort(VNode** base, unsigned long n, unsigned long elemSize, vn_cmp_fn cmp, long* cancel);
/* Stable bubble sort, with the same cancel rule. */
void vn_bubble(VNode** base, unsigned long n, unsigned long elemSize, vn_cmp_fn cmp, long* cancel);

/* Sorts list by key letters: N/n name, T/t modification time, S/s size, P/p priority
 * (capital ascending, small descending); NULL or "" means "T"; a first letter U, or fewer
 * than two nodes, leaves the list as it is. The first letter orders the list as vn_qsort
 * does, each later letter orders it again as the stable vn_bubble does, so the last letter
 * is the main key and the ones before it break ties in turn. The orders are those of the two
 * sorts exactly, reached in time that grows as n log^2 n however the listing's server or
 * writers arrange it (the sorts themselves take n^2 steps). Always 0. */
int vn_sort_by_ex(VNode** list, int n, const char* keys, long* cancel);
int vn_sort_by(VNode** list, int n, const char* keys);

#ifdef __cplusplus
}

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <memory>
#include <string>
#include <vector>

namespace zelto {
class AccountTable;
class UniqueFd;
}

class TFVNodes : public TVNodes {
public:
    TFVNodes();
    ~TFVNodes() override;

    /* Binds the store to a directory, the file-system root ("/" or "") or one file: 0, or
     * VN_ERR_CONNECT (not connected afterwards) when the location is missing, NULL or too
     * long. An open node and an existing listing are left as they are. */
    int Connect(char* path) override;
    /* The remote form: -1, nothing happens. */
    int Connect(char* host, char* port, char* prof, char* mydn, int timeout, int idle, char* out, int proxy_type,
                char* proxy_host, int proxy_port, char* proxy_user, char* proxy_pass, char* proxy_exclude) override;
    int Disconnect() override;
    /* Modes 0 to 4; entries whose names begin with "." are never listed. Below the root,
     * links are followed only where their owners could read what they lead to (see
     * OpenNode): another user's link to a file or folder that user does not own is left out,
     * as an entry whose status cannot be read is, and so is everything reached through it.
     * A nested folder that cannot be opened leaves its contents out. */
    int List(int mode) override;
    /* List for a caller that must have the whole tree (the archive writer's listing): what
     * List leaves out fails it instead, VN_ERR_LINK for a link it may not follow and
     * VN_ERR_UNLISTED for a nested folder it cannot open or read (no permission, no
     * descriptor left), an entry whose status cannot be read or a path beyond the limit. An
     * entry that is gone, or a link that leads nowhere (missing target, a loop), has nothing
     * to list and is left out in both. */
    int ListWhole(int mode);
    int Sort(char* keys) override;
    /* Flags 257 create a new node and refuse an existing path, a dangling link included
     * (VN_ERR_EXISTS); a write open needs the expected size plus 1 MiB free on the root's
     * file system (VN_ERR_ALLOC). A failed open leaves no node open, and a file that a failed
     * flags-257 open created is removed again. A certificate node's name ("$$Certificate$$"
     * + DN + "$SER$" + Base64 serial, or "$OID$" + key OID) names one file of the folder:
     * a "/" in its DN part is VN_ERR_NAME, one in its serial or OID part VN_ERR_OPEN, both
     * before anything is opened. A certificate node of a folder is opened as OpenNodeAt
     * opens one: a link in its place is never followed and anything but a regular file (a
     * FIFO, a device) is VN_ERR_OPEN at once, without waiting for its other end. No open
     * waits: a FIFO under any name (or the store's one file) is VN_ERR_OPEN at once, and so
     * is anything but a regular file opened for reading (a device, a folder); a write open
     * may go to a device. Any other node of a folder opened for reading (flags 0 or
     * VN_OPEN_RDWR) is reached through a symbolic link, on the name's way or in its place,
     * only when the link is the effective user's own, root's, or made by the owner of the
     * file it leads to; every link of a chain must pass, else nothing is opened: VN_ERR_LINK.
     * The store reads and follows the links itself, component by component from the root,
     * and compares the owners with the file it opened. Links on the root's own path are the
     * caller's and are followed as usual. */
    int OpenNode(char* name, unsigned long* size, int flags) override;
    /* A node written since it was opened is flushed to the disk first; a failed flush is
     * VN_ERR_WRITE (the node is closed all the same), except EINVAL or EROFS from a node
     * that is not a regular file (a device), which cannot be flushed at all. The folder of a
     * node the open created is not flushed (nor is RenameNode's): a caller that gives names
     * puts them on the disk with FlushFolder, once per folder. */
    int CloseNode() override;
    /* Removes regular files (a link to one is removed as a link) below the root and nothing
     * else. A name that stands for a node is that node alone, whatever characters it holds:
     * "Q?.cms", when a node has that name, removes that file only. A name with '*' or '?'
     * that stands for no node is a pattern, expanded below the root as the shell's globbing
     * expands it (component by component, a leading '.' matched only by a '.', backslash
     * escapes; the root's own path is taken literally): 128 when it matches nothing. Folders
     * on the way, of a name or a pattern, are never links followed, and no pattern matches
     * "." or ".."; an absolute name, or one with a ".." component, is VN_ERR_NAME before
     * anything is looked at. 0 when a file was removed, else 127 (or 122, 125). */
    int DelNode(char* name) override;
    int RenameNode(char* from, char* to) override;
    int LseekNode(unsigned long offset) override;
    int ReadBlock(unsigned char* buf, unsigned long len) override;
    int WriteBlock(unsigned char* buf, unsigned long len) override;
    int SetAttr(char* name, unsigned long mode, unsigned long mtime) override;
    bool isConnect() override;
    int GetLastCPError() override;
    int ListFree() override;

    /* Gathers the nodes below path (relative to the root) for the next List; 0 or
     * VN_ERR_CONNECT (VN_ERR_ALLOC when memory runs out). */
    int ListF(char* path, int mode);
    bool isNodeExist(char* name);
    /* Removes the name's path (a file, a link or an empty folder) below the root, the
     * folders on its way never links followed: 0 or VN_ERR_ACCESS; an absolute name, or one
     * with a ".." component, is VN_ERR_NAME. */
    int DelNodeSimple(char* name);
    /* Removes the one regular file of exactly this name (never a pattern, a directory or a
     * link, judged on the very file removed: anything else put under the name meanwhile
     * stays), reached as DelNodeSimple reaches it: 0, VN_ERR_CONNECT, VN_ERR_ACCESS or
     * VN_ERR_NAME. In single-file mode the store's file, whatever the name. */
    int DelNodeExact(char* name);
    /* OpenNode for name, one component in the folder of the descriptor dir (opened by the
     * caller, for example without following links); the free-space rule still looks at the
     * root. A "/" or ".." in name is VN_ERR_OPEN, and so is a link in name's place (never
     * followed, whatever the flags) or anything else that is not a regular file (a FIFO or
     * a device is refused without waiting for its other end). */
    int OpenNodeAt(int dir, char* name, unsigned long* size, int flags);
    /* Uses desc, an open descriptor of a regular file the caller made and keeps (a file
     * written aside, for example), as the open node, with the rules of OpenNode for flags (a
     * write open needs the expected size plus 1 MiB free on the root's file system).
     * CloseNode flushes it as any node and lets it go without closing it; the caller closes
     * it, and removes the file when the store refused it. 0, VN_ERR_CONNECT,
     * VN_ERR_DESCRIPTOR, VN_ERR_OPEN (not a regular file) or VN_ERR_ALLOC. */
    int UseNode(int desc, unsigned long* size, int flags);
    /* UseNode for a descriptor the caller hands over: the store owns desc from now on and
     * closes it with the node (also when it refuses it). */
    int AdoptNode(int desc, unsigned long* size, int flags);
    /* Flushes the entries of the folder dir (a name just given in it) to the disk through
     * FlushToDisk: 0 or VN_ERR_WRITE. A folder reached only to pass through (O_PATH) is
     * opened for reading first; one its user may not read (a drop box: write and search
     * only) cannot be flushed by that user and is passed over, answering 0. */
    int FlushFolder(int dir);
    /* Puts what was written to the open node on the disk now, as CloseNode does (a node
     * changed in place answers for its bytes before it is closed): 0, VN_ERR_CONNECT,
     * VN_ERR_DESCRIPTOR or VN_ERR_WRITE. */
    int FlushNode();
    /* Permission bits (never setuid, setgid or sticky) and times of the open node, set
     * through its descriptor: 0, VN_ERR_CONNECT or VN_ERR_DESCRIPTOR. */
    int SetNodeAttr(unsigned long mode, unsigned long mtime, unsigned long atime);
    /* The descriptor of the open node, -1 when none: still the store's, for its status and
     * locks only. */
    int NodeDescriptor() const { return fd; }
    /* Cuts the open node to len bytes (or extends it with zeros): 0, VN_ERR_DESCRIPTOR or
     * VN_ERR_WRITE. */
    int TruncateNode(unsigned long len);
    /* Flag polled by listings and sorts; another thread raises it (non-zero) to stop them.
     * Not owned; NULL for none. */
    void SetCancel(long* flag);
    void dump2log();
    /* Owner and group names of path's file (or its numeric ids as decimal text; "None" when
     * the file's status cannot be read). owner and group hold FVN_NAME_MAX bytes. */
    void getregnames(char* path, char* owner, char* group);
    /* Loads (again) and frees the user and group tables. */
    void loadreg();
    void freereg();

protected:
    /* Status of the file system that holds dir (statvfs); tests replace it. */
    virtual int FsStatus(const char* dir, struct statvfs* st);
    /* Flushes a written node, or a folder, to the disk (fsync); tests replace it. */
    virtual int FlushToDisk(int desc);

private:
    bool nodePath(const char* name, char* out) const;
    /* The root folder, its path's links followed (the caller's own): false in single-file
     * mode or when it cannot be opened. */
    bool rootFolder(zelto::UniqueFd& out) const;
    /* remove(folder, leaf) on the node name stands for below the root, reached without
     * following a link: 0 when it answers true, else VN_ERR_ACCESS (VN_ERR_ALLOC). */
    int removeLiteral(const char* name, bool (*remove)(int dir, const char* leaf));
    int flushWritten();
    int openAt(int dir, const char* path, unsigned long* size, int flags, bool noFollow = false);
    int takeNode(int f, unsigned long* size, int flags, bool regularOnly, int statCode, bool borrowedNode = false);
    int listDir(int dirFd, const std::string& path, int mode, std::vector<std::pair<uint64_t, uint64_t>>& ancestors,
                const std::vector<uid_t>& linksOnWay);
    int addNode(const char* name, int mode, const struct stat* st, long priority);
    void ownerNames(uid_t uid, gid_t gid, char* owner, char* group);
    int openReading(const char* name, unsigned long* size, int flags);
    void dropPending();
    void closeFd();
    bool enoughSpace(unsigned long expected);

    int fd = -1;
    bool borrowed = false;  /* fd belongs to the caller of UseNode */
    int openFlags = 0;
    char root[FVN_PATH_MAX] = "";
    int single = 0;
    bool connected = false;
    std::vector<VNode*> pending;  /* owned until List moves them into list */
    std::unique_ptr<zelto::AccountTable> users;
    std::unique_ptr<zelto::AccountTable> groups;
    int written = 0;
    long* cancel = nullptr;
    bool whole = false;  /* the listing under way is ListWhole's */
};

#endif /* __cplusplus */

#endif
