/* TArchive writes one archive file "Tbz+": a main header and comment, directory and file
 * entries (files compressed, and encrypted and hashed by the provider session when the
 * archive type asks for it), the envelope and signature CMS entries, and the final main
 * header at Close. All file access goes through two local node stores: the archive store
 * and the source store of the listed directory. */
#ifndef ZELTO_TARCHIVE_H
#define ZELTO_TARCHIVE_H

#include "arch_list_item.h"
#include "archive_format.h"
#include "vsha1.h"

/* Writer result codes (extended codes; store codes 122-143 pass through unchanged). */
enum ArchWriterCode {
    ARCH_ERR_PARAMS = 200,     /* "Invalid parameters" */
    ARCH_ERR_MSG_TYPE = 202,   /* "Invalid message type" */
    ARCH_ERR_NO_OBJECT = 203,  /* "Object is not found" */
    ARCH_ERR_BZ_OPEN = 204,    /* "Error opening compressor BZ2" */
    ARCH_ERR_BZ_WRITE = 205    /* "Error writing to compressor BZ2" */
};

/* Progress of an entry: its name, its total size and the bytes done so far. */
typedef void (*ArchProgressFn)(void* context, char* name, unsigned int total, unsigned int done);

#ifdef __cplusplus
class TFVNodes;
struct VNode;
class TSCSP;

class TArchive {
public:
    /* A writer of an archive of this type (bit 0 enveloped, bit 1 signed). */
    explicit TArchive(unsigned char type);
    ~TArchive();
    TArchive(const TArchive&) = delete;
    TArchive& operator=(const TArchive&) = delete;

    /* Starts the file fname (a regular file of that name is replaced) with a comment of
     * csize bytes: 0 or a store code (122, 125, 141, 142, 143, 123). The bytes go to a
     * hidden temporary file of this writer's own in the same folder (".<name>.<random>.zpart",
     * locked while it is written), which no other writer of the name takes, publishes or
     * removes; fname is replaced only by a Close that succeeds, with that file alone (checked
     * to be still under its temporary name), and the temporary file is removed on every
     * other way out. Temporaries of writers killed midway are removed by the next Create in
     * the folder. */
    int Create(char* fname, unsigned char* comment, int csize);
    /* Keeps a copy of the envelope (type 2) or signature (type 3) CMS for Close: 0, 200, 202. */
    int AddCMS(int type, unsigned char* data, int len);
    /* Lists path (a directory, recursively when sub, or one file): 0 or a store code. An
     * empty listing gives *items NULL and *n 0. The array lives until the next listing. The
     * listing is the node store's ListWhole: a tree it cannot list whole is 146 (a link
     * another user made to what that user does not own) or 147 (a nested folder it cannot
     * open, an entry it cannot read), never a listing with a part missing. */
    int ListDir(char* path, bool sub, ArchListItem** items, int* n);
    /* Adds the node of that name from the last listing: 0, 200, 203, 204, 205, store codes
     * (146 for a link on its way that the store's OpenNode does not follow).
     * An addition that fails once its entry has begun leaves the file unusable: later
     * additions and Close answer its code (Failure). */
    int AddFile(char* name);
    /* Adds item's size bytes from data (a directory entry when item's mode says so). */
    int AddMem(ArchListItem* item, unsigned char* data);
    int SetPriority(int priority);
    /* The reference string (33 bytes with the terminating zero), fixed at the first call. */
    int GetReferens(char* out);
    /* Writes the CMS entries and the final main header, closes the file and gives it its
     * name: 0, the failed addition's code, or a store code (the file is then discarded and
     * an older file of the name stays). 0 only once the file and its folder are flushed to
     * the disk (a folder its user may not read, a drop box, cannot be flushed by that user and
     * is passed over); a folder whose flush fails is 123, as a file that cannot be: a name
     * the exclusive rename gave new goes again, while a name that held an older file, or may
     * have (a file system without that rename), keeps the new, whole file (the rename has
     * replaced the older one already). */
    int Close();
    /* The code of the addition that left the file unusable, 0 when none did. */
    int Failure() const;
    int RegProgress(void* context, ArchProgressFn progress);

    void DoDirect(int which);
    void InitCRC32();
    unsigned int CRC32(unsigned char* data, int len);

    MAINHEADER mainHeader;
    DIRHEADER dirHeader;
    FILEHEADER fileHeader;
    void* progressContext;
    ArchProgressFn progress;
    TFVNodes* store;
    TSCSP* tscsp;          /* provider session of the handle, not owned */
    Sha1Ctx fileDigest;
    Sha1Ctx archDigest;
    uint64_t offset;       /* bytes written to the archive file so far */
    TFVNodes* srcStore;
    uint32_t crcTable[256];
    unsigned char* envelope;
    long envelopeLen;
    unsigned char* signature;
    long signatureLen;
    ArchListItem* items;
    unsigned char* buffer;
    char reference[33];

    /* Where an entry's bytes come from (a source node or memory); internal. */
    class Source;

private:
    struct State;
    const VNode* listedNode(const char* name);
    int broken(int code);
    void discard();
    int finish();
    int addEntry(const char* name, uint64_t size, uint32_t mode, uint32_t mtime, uint32_t atime, Source& src);
    int writeCompressed(const char* name, uint64_t size, Source& src);
    int writeCmsEntry(uint8_t type, const char* name, unsigned char* data, long len, uint32_t now);
    int writeAt(uint64_t at, unsigned char* data, unsigned long len);
    int writeHeader(const uint8_t* raw, size_t rawLen, const char* name, size_t nameLen);

    State* state;  /* the source listing's names and the file being written */
};
#endif

#endif
