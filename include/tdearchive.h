/* TDeArchive opens an archive file "Tbz+", checks its headers, digests and CMS entries,
 * lists and extracts its entries (to files or memory), computes the archive hash and the
 * reference string, hands out the envelope and signature CMS and replaces the signature when
 * the message is co-signed. Operations can come in any order while the file is open: each
 * starts again from the main header, answered from the entry table kept since the first walk
 * until ReplCMS, Reopen or Close changes the file (the file is not expected to be changed by
 * anyone else while it is open; co-signers never write into it, they replace it). */
#ifndef ZELTO_TDEARCHIVE_H
#define ZELTO_TDEARCHIVE_H

#include "arch_list_item.h"
#include "archive_format.h"
#include "tarchive.h"
#include "vsha1.h"

/* Reader result codes besides the format's (224-238, archive_codes.h); store codes pass
 * through unchanged. */
enum ArchReaderCode {
    ARCH_ERR_BAD_NAME = 220,        /* "Invalid parameters": an entry name that would leave
                                       the output directory (also through a link or a
                                       non-folder standing in it), or a bad argument */
    ARCH_ERR_OPENED = 221,          /* "Message already opened" */
    ARCH_ERR_NOT_OPENED = 222,      /* "Message is not opened" */
    ARCH_ERR_CMS_TYPE = 223,        /* "Error message type" */
    ARCH_ERR_BZ_READ_OPEN = 239,    /* "Error opening BZ2 compressor" */
    ARCH_ERR_BZ_READ = 240,         /* "Error reading from BZ2 compressor" */
    ARCH_ERR_OUT_EXISTS = 241       /* "File is already exists" */
};

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the directories of path that are missing (of its parent when parentOnly is
 * non-zero), each with mode 0750. Failures are not reported. */
void createDirs(int parentOnly, char* path);

#ifdef __cplusplus
}

class TFVNodes;
class TSCSP;
namespace zelto {
class ArchiveIndex;
class ArchiveWalker;
class NodeArchiveSource;
class PartSweeper;
class UniqueFd;
namespace archive {
class ReplacementFile;
}
}

class TDeArchive {
public:
    TDeArchive();
    ~TDeArchive();
    TDeArchive(const TDeArchive&) = delete;
    TDeArchive& operator=(const TDeArchive&) = delete;

    /* Opens fname for reading and writing and checks its main header and comment; *type
     * receives the archive type. 0, 221, store codes, 224, 226, 227. */
    int Open(char* fname, unsigned char* type);
    /* Open for reading only, through desc, an open descriptor of a regular file that the
     * caller keeps and closes (a file it wrote and holds): the same checks and answers as
     * Open, and no name is looked up. ReplCMS cannot write through it. */
    int OpenDescriptor(int desc, unsigned char* type);
    int GetMemo(unsigned char** memo, int* len);
    int GetReferens(char* out);
    /* Compares the envelope and signature blocks with their entries' digests: 0, 237, 238. */
    int CheckMess();
    /* The directory and type-1 file entries in file order; the array and its names stay
     * valid until the next List or Close. */
    int List(ArchListItem** items, int* n);
    /* The provider hash (verify-only context) over the stored bytes of the type-1 entries. */
    int GetArchHash(unsigned char* hash, long* len);
    int getBzLibError() const { return bzError; }
    /* Extracts the entry name into outdir (with its path when keepPath); an existing output
     * file is refused (241) and nothing partial is left behind on failure. Folders below
     * outdir are reached and made without following links (a link or a non-folder on the
     * way: 220, before anything is created); modes and times are set through descriptors,
     * the entry's permission bits narrowed by the process umask. The output is written under
     * a hidden temporary of this call's own (".<name>.<random>.zpart", locked while written)
     * and takes its name only when whole and only while the name is free, also where the
     * file system has no exclusive rename and no hard links. Every folder that received a
     * new name (a folder made on the way, the output file) is flushed to the disk, once,
     * before the call returns (a folder its user may not read, a drop box, cannot be flushed
     * by that user and is passed over); a failed flush fails the call (123) and a published output
     * goes again (one given over a placeholder, which another writer may have replaced just
     * before, stays). Temporaries that killed extractions left are removed once per folder and
     * reader; files that merely carry such a name never are. */
    int ExtractFile(char* name, char* outdir, bool keepPath);
    /* Extracts the entry name into out, which holds its original size. */
    int ExtractMem(char* name, unsigned char* out);
    int GetCMSSize(int type, int* len);
    int GetCMS(int type, unsigned char* buf);
    /* Replaces the signature entry (type 3) with len bytes of data. The message with the new
     * signature is written aside in the file's folder (a hidden temporary of this call's own,
     * as the writer's) and flushed, and takes the file's name by a rename only while that name
     * still leads to the file this reader opened, unchanged since (the same file, size and
     * modification time, checked under a lock on it that is waited for 3 seconds at most); it
     * keeps the permission bits, owner and group of the file it replaces where this user may
     * give them. The folder is flushed before 0. From then on the reader reads the new file.
     * A failure or a kill at any step leaves the file under the name whole: the old one
     * until the rename; after it (a failed flush of the folder: 123) the new one, which the
     * reader then reads. VN_ERR_ACCESS (127) when another writer replaced or changed the file
     * since it was opened (Superseded() is then true) or holds its lock beyond the bound;
     * 123 when the new file cannot be written or flushed. */
    int ReplCMS(int type, unsigned char* data, int len);
    /* Whether the last ReplCMS found the file replaced or changed by another writer. */
    bool Superseded() const;
    /* Goes on with the file that stands under the reader's name now, in place of the one
     * another writer superseded: only a newer version of the same message (the same main
     * header but for the signature's length) is taken, and checked as at Open (CheckMess).
     * 0; 222; 142 when the name leads to no regular file; 127 for another message (the
     * reader keeps its file then); header codes; 237; 238. The listing and the comment
     * handed out stay valid. */
    int Reopen();
    int Close();
    int RegProgress(void* context, ArchProgressFn progress);

    /* Reads and checks the main header (and the comment the first time): 0, 224, 226, 227.
     * Positions the walk on the first entry. */
    int getMHead();
    /* Reads and checks the next entry header and its name (a buffer of 256 bytes): 0, 228
     * to 233, 235, or 225 at the end of the file. */
    int getFHead(char* name);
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
    uint64_t offset;       /* read position in the archive file */
    int opened;
    TFVNodes* outStore;
    uint32_t crcTable[256];
    uint64_t size;
    unsigned char* comment;
    ArchListItem* items;
    unsigned char* buffer;
    int bzError;

private:
    struct Found;
    int begin(unsigned long sz, unsigned char* type);
    int findEntry(const char* name, Found& f);
    int checkStoredDigest(Found& f);
    int extractStream(Found& f, int (*sink)(void*, const unsigned char*, unsigned int), void* ctx);
    int copyStored(Found& f, int (*sink)(void*, const unsigned char*, unsigned int), void* ctx);
    void freeListing();
    int startWalk();
    int nextEntry(Found& f);
    void forgetFile();
    int adopt(zelto::UniqueFd& file);
    void progressOf(const char* name, unsigned int total, unsigned int done);

    int itemCount;
    uint64_t itemCap;
    zelto::NodeArchiveSource* source;
    zelto::ArchiveWalker* walker;
    uint64_t dataOffset;   /* first stored byte of the entry last read by getFHead */
    zelto::ArchiveIndex* index;  /* entry table of the open file, kept until it changes */
    zelto::PartSweeper* sweeper;  /* output folders whose leftovers this reader removed */
    zelto::archive::ReplacementFile* replacement;  /* the open file as read, and its new version */
};
#endif

#endif
