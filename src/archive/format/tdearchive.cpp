// The archive reader.
#include "tdearchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "archive/composite/entry_names.h"
#include "archive/format/archive_index.h"
#include "archive/format/archive_path.h"
#include "archive/format/archive_walker.h"
#include "archive/format/node_archive_source.h"
#include "archive/format/replacement_file.h"
#include "archive_hooks.h"
#include "foundation/files/folder_flush.h"
#include "foundation/files/part_file.h"
#include "foundation/files/process_umask.h"
#include "foundation/paths/confined_dir.h"
#include "fvnodes.h"
#include "tscsp.h"

using zelto::ArchiveEntry;
using zelto::ArchiveWalker;
using zelto::ConfinedDir;

struct TDeArchive::Found {
    ArchiveEntry e;
    size_t i = 0;       // table position of a walk over every entry
    bool done = false;  // that walk reached the end of the file
};

namespace {

bool exists(const char* path) {
    struct stat st;
    return ::lstat(path, &st) == 0;
}


// The folder rel below the output folder dir, missing folders created: 0; 220 for a name
// through a link or a non-folder; 122 when dir cannot be opened; 142 when a folder cannot be
// opened or created.
int reachOutput(const std::string& dir, const std::string& rel, zelto::UniqueFd& out,
                std::vector<zelto::UniqueFd>* grown) {
    const ConfinedDir base(dir.c_str());
    if (!base.isOpen()) return VN_ERR_CONNECT;
    switch (base.reach(rel.c_str(), out, grown)) {
        case ConfinedDir::kOk: return 0;
        case ConfinedDir::kOutside: return ARCH_ERR_BAD_NAME;
        case ConfinedDir::kFailed: break;
    }
    return VN_ERR_OPEN;
}

struct BoundedMemory {
    unsigned char* out;
    uint64_t pos;
};

int write_memory(void* ctx, const unsigned char* p, unsigned int n) {
    auto* m = static_cast<BoundedMemory*>(ctx);
    std::memcpy(m->out + m->pos, p, n);
    m->pos += n;
    return 0;
}

int write_node(void* ctx, const unsigned char* p, unsigned int n) {
    return static_cast<TFVNodes*>(ctx)->WriteBlock(const_cast<unsigned char*>(p), n);
}

// The archive hash is fed through the provider session's verify-only context.
class CspHashSink final : public zelto::ArchiveHashSink {
public:
    explicit CspHashSink(TSCSP* csp) : csp_(csp) {}
    int update(const uint8_t* data, size_t len) override {
        return csp_->HashData(1, data, static_cast<int>(len));
    }

private:
    TSCSP* csp_;
};

}  // namespace

extern "C" void createDirs(int parentOnly, char* path) {
    if (!path || !*path) return;
    std::string p(path);
    if (parentOnly) {
        const size_t slash = p.rfind('/');
        if (slash == std::string::npos) return;
        p.resize(slash);
        if (p.empty()) return;
    }
    if (exists(p.c_str())) return;
    auto make = [](const std::string& d) {
        if (d.empty() || exists(d.c_str())) return;
        if (::mkdir(d.c_str(), 0750) == 0) (void)::chmod(d.c_str(), 0750);  // whatever the umask
    };
    for (size_t i = 1; i < p.size(); ++i)
        if (p[i] == '/') make(p.substr(0, i));
    make(p);
}

TDeArchive::TDeArchive()
    : mainHeader(), dirHeader(), fileHeader(), progressContext(nullptr), progress(nullptr), store(nullptr),
      tscsp(nullptr), fileDigest(), offset(0), opened(0), outStore(nullptr), crcTable(), size(0), comment(nullptr),
      items(nullptr), buffer(nullptr), bzError(0), itemCount(0), itemCap(0), source(nullptr), walker(nullptr),
      dataOffset(0), index(nullptr), sweeper(new zelto::PartSweeper), replacement(new zelto::archive::ReplacementFile) {
    InitCRC32();
    store = new TFVNodes;
    outStore = new TFVNodes;
    buffer = static_cast<unsigned char*>(std::calloc(ARCH_IO_BUFFER, 1));
    source = new zelto::NodeArchiveSource(store, size);
    index = new zelto::ArchiveIndex(*source);
}

TDeArchive::~TDeArchive() {
    freeListing();
    std::free(items);
    std::free(comment);
    std::free(buffer);
    delete walker;
    delete index;
    delete sweeper;
    delete replacement;
    delete source;
    delete store;
    delete outStore;
}

void TDeArchive::InitCRC32() { arch_crc32_table(crcTable); }

unsigned int TDeArchive::CRC32(unsigned char* data, int len) { return arch_crc32(data, len > 0 ? size_t(len) : 0); }

void TDeArchive::DoDirect(int which) { arch_seal_header(which, &mainHeader, &dirHeader, &fileHeader); }

int TDeArchive::RegProgress(void* context, ArchProgressFn fn) {
    progressContext = context;
    progress = fn;
    return 0;
}

void TDeArchive::progressOf(const char* name, unsigned int total, unsigned int done) {
    if (progress) progress(progressContext, const_cast<char*>(name), total, done);
}

// The kept table and read window describe the open file as it was: forgotten when it is
// written, closed or replaced by another.
void TDeArchive::forgetFile() {
    index->reset();
    source->drop();
}

// Starts an operation's walk at the first entry, as getMHead does; once the main header has
// been read and checked for the open file, the table answers without reading it again.
int TDeArchive::startWalk() {
    if (int rc = index->start()) return rc;
    mainHeader = index->mainHeader();
    offset = index->firstOffset();
    if (walker) walker->seek(offset);
    return 0;
}

// Entry f.i of a walk over every entry; where that walk ends (at the end of the file or at a
// bad header), getFHead's walk is left as a walk of its own would have left it.
int TDeArchive::nextEntry(Found& f) {
    const int rc = index->at(f.i, f.e, f.done);
    if (rc || f.done) walker->seek(index->walkEnd());
    return rc;
}

void TDeArchive::freeListing() {
    for (int i = 0; i < itemCount; ++i) std::free(items[i].name);
    itemCount = 0;
}

int TDeArchive::Open(char* fname, unsigned char* type) {
    if (opened) return ARCH_ERR_OPENED;
    char dir[FVN_PATH_MAX], file[FVN_PATH_MAX];
    if (!zelto::split_archive_path(fname, dir, file)) return ARCH_ERR_BAD_NAME;
    if (int rc = store->Connect(dir)) return rc;
    unsigned long sz = 0;
    // Read and write, as a co-signer needs the file (it replaces it by a new one).
    if (int rc = store->OpenNode(file, &sz, VN_OPEN_RDWR)) return rc;
    replacement->place(dir, file);
    return begin(sz, type);
}

int TDeArchive::OpenDescriptor(int desc, unsigned char* type) {
    if (opened) return ARCH_ERR_OPENED;
    if (int rc = store->Connect(const_cast<char*>(""))) return rc;
    unsigned long sz = 0;
    if (int rc = store->UseNode(desc, &sz, VN_OPEN_READ)) return rc;
    // A file known only by its descriptor has no name a new version could take.
    replacement->place("", "");
    return begin(sz, type);
}

// Reads the main header and comment of the node just opened (sz bytes) and makes room for
// its listing: 0, or the code of the failure (the node closed again).
int TDeArchive::begin(unsigned long sz, unsigned char* type) {
    size = sz;
    replacement->note(store->NodeDescriptor());
    forgetFile();
    std::free(comment);
    comment = nullptr;
    if (int rc = getMHead()) {
        store->CloseNode();
        return rc;
    }
    // Room for the counts of the header, but never more entries than the file can hold
    // (a directory entry takes at least 25 bytes); List grows the array if the counts lie.
    const uint64_t counted = static_cast<uint64_t>(mainHeader.dirCount) + mainHeader.fileCount;
    const uint64_t fits = (size - ARCH_MAIN_HEADER_SIZE) / (ARCH_DIR_HEADER_SIZE + 1);
    freeListing();
    std::free(items);
    itemCap = (counted < fits ? counted : fits) + 256;
    items = static_cast<ArchListItem*>(std::calloc(itemCap, sizeof(ArchListItem)));
    if (!items) {
        itemCap = 0;
        store->CloseNode();
        return VN_ERR_ALLOC;
    }
    if (type) *type = mainHeader.type;
    opened = 1;
    return 0;
}

int TDeArchive::getMHead() {
    delete walker;
    walker = new ArchiveWalker(*source);
    offset = 0;
    if (int rc = walker->start()) return rc;
    mainHeader = walker->mainHeader();
    if (!comment && mainHeader.memoLen) {
        const auto& c = walker->comment();
        comment = static_cast<unsigned char*>(std::calloc(c.size() + 1, 1));
        if (!comment) return VN_ERR_ALLOC;
        std::memcpy(comment, c.data(), c.size());
    }
    offset = ARCH_MAIN_HEADER_SIZE + static_cast<uint64_t>(mainHeader.memoLen);
    return 0;
}

int TDeArchive::getFHead(char* name) {
    if (!walker) return ARCH_ERR_NOT_OPENED;
    Found f;
    bool done = false;
    if (int rc = walker->next(f.e, done)) return rc;
    if (done) return ARCH_ERR_NOT_FOUND;
    dirHeader = f.e.dir;
    if (!f.e.isDir) fileHeader = f.e.file;
    dataOffset = f.e.dataOffset;
    offset = f.e.end();
    if (name) std::memcpy(name, f.e.name, sizeof f.e.name);
    return 0;
}

int TDeArchive::GetMemo(unsigned char** memo, int* len) {
    if (!opened) return ARCH_ERR_NOT_OPENED;
    if (memo) *memo = comment;
    if (len) *len = static_cast<int>(mainHeader.memoLen);
    return 0;
}

int TDeArchive::GetReferens(char* out) {
    if (!opened) return ARCH_ERR_NOT_OPENED;
    if (int rc = startWalk()) return rc;
    Sha1Ctx ref;
    vsha1_init(&ref);
    vsha1_reset(&ref);
    for (Found f;; ++f.i) {
        if (int rc = nextEntry(f)) return rc;
        if (f.done) break;
        if (!f.e.isDir && f.e.file.type == ARCH_ENTRY_FILE && f.e.file.storedSize) vsha1_update(&ref, f.e.file.digest, 20);
    }
    uint8_t digest[20];
    vsha1_final(&ref, digest);
    if (out) Hash2Ref(digest, out);
    return 0;
}

int TDeArchive::CheckMess() {
    if (!opened) return ARCH_ERR_NOT_OPENED;
    if (int rc = startWalk()) return rc;
    uint8_t envDigest[20], signDigest[20];
    bool env = false, sign = false;
    for (Found f;; ++f.i) {
        if (int rc = nextEntry(f)) return rc;
        if (f.done) break;
        if (f.e.isDir || !f.e.file.storedSize) continue;
        if (mainHeader.envLen && std::strcmp(f.e.name, ARCH_ENVELOPE_NAME) == 0) {
            std::memcpy(envDigest, f.e.file.digest, 20);
            env = true;
        } else if (mainHeader.signLen && std::strcmp(f.e.name, ARCH_SIGNATURE_NAME) == 0) {
            std::memcpy(signDigest, f.e.file.digest, 20);
            sign = true;
        }
    }
    uint64_t at = 0;
    if (env) {
        if (int rc = arch_envelope_offset(size, mainHeader.envLen, mainHeader.signLen, &at)) return rc;
        if (int rc = zelto::arch_check_cms_block(*source, at, mainHeader.envLen, envDigest, ARCH_ERR_BAD_ENVELOPE))
            return rc;
    }
    if (sign) {
        if (int rc = arch_signature_offset(size, mainHeader.signLen, &at)) return rc;
        if (int rc = zelto::arch_check_cms_block(*source, at, mainHeader.signLen, signDigest, ARCH_ERR_BAD_SIGNATURE))
            return rc;
    }
    return 0;
}

int TDeArchive::List(ArchListItem** out, int* n) {
    if (!opened) return ARCH_ERR_NOT_OPENED;
    freeListing();  // the names of an earlier listing
    if (out) *out = items;
    if (n) *n = 0;
    if (int rc = startWalk()) return rc;
    for (Found f;; ++f.i) {
        if (int rc = nextEntry(f)) return rc;
        if (f.done) break;
        if (!f.e.isDir && f.e.file.type != ARCH_ENTRY_FILE) continue;
        if (static_cast<uint64_t>(itemCount) >= itemCap) {
            // More entries than the header announced: grow (each entry took file bytes, so
            // the array stays proportional to the file).
            if (itemCount >= INT32_MAX / 2) return VN_ERR_ALLOC;
            const uint64_t cap = itemCap * 2;
            auto* grown = static_cast<ArchListItem*>(std::realloc(items, cap * sizeof(ArchListItem)));
            if (!grown) return VN_ERR_ALLOC;
            items = grown;
            itemCap = cap;
        }
        ArchListItem& it = items[itemCount];
        it = ArchListItem{};
        it.name = strdup(f.e.name);
        if (!it.name) return VN_ERR_ALLOC;
        ++itemCount;
        it.mode = f.e.dir.mode;
        it.mtime = f.e.dir.mtime;
        it.atime = f.e.dir.atime;
        if (!f.e.isDir) {
            it.kind = 1;
            it.size = f.e.file.storedSize;
            it.origSize = f.e.file.originalSize;
        }
    }
    if (out) *out = items;
    if (n) *n = itemCount;
    return 0;
}

int TDeArchive::GetArchHash(unsigned char* hash, long* len) {
    if (!opened) return ARCH_ERR_NOT_OPENED;
    if (!tscsp) return ARCH_ERR_NO_CSP;
    if (int rc = startWalk()) return rc;
    if (int rc = tscsp->CreateHash(1)) return rc;
    CspHashSink sink(tscsp);
    // The hash has a walk of its own: getFHead's stays at the first entry.
    for (Found f;; ++f.i) {
        bool done = false;
        if (int rc = index->at(f.i, f.e, done)) return rc;
        if (done) break;
        if (int rc = zelto::arch_hash_entry(*walker, f.e, sink)) return rc;
    }
    return tscsp->GetHash(1, hash, len);
}

int TDeArchive::findEntry(const char* name, Found& f) {
    if (int rc = startWalk()) return rc;
    if (int rc = index->find(name, f.e)) {
        walker->seek(index->walkEnd());
        return rc;
    }
    walker->seek(f.e.end());
    dirHeader = f.e.dir;
    if (!f.e.isDir) fileHeader = f.e.file;
    dataOffset = f.e.dataOffset;
    return 0;
}

int TDeArchive::checkStoredDigest(Found& f) {
    if (!f.e.file.storedSize) return 0;
    uint8_t digest[20];
    if (!walker->digestStored(f.e, digest) || std::memcmp(digest, f.e.file.digest, 20) != 0) return ARCH_ERR_DATA_CRC;
    return 0;
}

int TDeArchive::extractStream(Found& f, int (*sink)(void*, const unsigned char*, unsigned int), void* ctx) {
    const uint32_t total = f.e.file.originalSize;
    if (!f.e.file.storedSize) return total ? ARCH_ERR_DATA_CRC : 0;  // an empty file has no stream
    if (!buffer) return VN_ERR_ALLOC;
    if (int rc = store->LseekNode(f.e.dataOffset)) return rc;

    std::unique_ptr<DeCompress_TBZipIOHook> hook(new DeCompress_TBZipIOHook(this));
    fileHeader = f.e.file;  // the hook reads the stored size from here
    BZFILE* b = BZ2_bzopen(".", "rb", hook.get());
    if (!b) return ARCH_ERR_BZ_READ_OPEN;
    int rc = 0;
    uint64_t done = 0;
    for (;;) {
        const int n = BZ2_bzread(b, buffer, ARCH_IO_BUFFER);
        if (n < 0) {
            BZ2_bzerror(b, &bzError);
            rc = ARCH_ERR_BZ_READ;
            break;
        }
        if (n == 0) break;
        // Never more than the header's original size: the caller's memory, and the disk,
        // were sized by it.
        if (static_cast<uint64_t>(n) > total - done) {
            rc = ARCH_ERR_BZ_READ;
            break;
        }
        if ((rc = sink(ctx, buffer, static_cast<unsigned int>(n))) != 0) break;
        done += static_cast<uint64_t>(n);
        progressOf(f.e.name, total, static_cast<unsigned int>(done));
    }
    BZ2_bzclose(b);
    if (rc == 0 && done != total) rc = ARCH_ERR_BZ_READ;
    // The entry's decryption sequence ends on every path, so the next entry starts afresh.
    if ((mainHeader.type & ARCH_TYPE_ENVELOPED) && tscsp) {
        buffer[0] = 0;
        tscsp->Decrypt(buffer, 1, true);
    }
    // A failed store read under the stream is reported as itself.
    if (rc == ARCH_ERR_BZ_READ && hook->failure() && hook->failure() != ARCH_ERR_BZ_READ) rc = hook->failure();
    return rc;
}

int TDeArchive::copyStored(Found& f, int (*sink)(void*, const unsigned char*, unsigned int), void* ctx) {
    if (f.e.file.storedSize > f.e.file.originalSize) return ARCH_ERR_BZ_READ;
    uint32_t done = 0;
    const int rc = walker->readStored(f.e, [&](const uint8_t* p, size_t n) {
        if (int src = sink(ctx, p, static_cast<unsigned int>(n))) return src;
        done += static_cast<uint32_t>(n);
        progressOf(f.e.name, f.e.file.originalSize, done);
        return 0;
    });
    return rc < 0 ? ARCH_ERR_DATA_CRC : rc;
}

int TDeArchive::ExtractFile(char* name, char* outdir, bool keepPath) {
    if (!opened) return ARCH_ERR_NOT_OPENED;
    if (!name || !outdir) return ARCH_ERR_BAD_NAME;
    if (std::strcmp(name, ARCH_ENVELOPE_NAME) == 0 && !mainHeader.envLen) return ARCH_ERR_BAD_ENVELOPE;
    if (std::strcmp(name, ARCH_SIGNATURE_NAME) == 0 && !mainHeader.signLen) return ARCH_ERR_BAD_SIGNATURE;
    Found f;
    if (int rc = findEntry(name, f)) return rc;

    // The output stays inside outdir: the name is checked, and every folder below outdir
    // is reached without following a link, before anything is created or written.
    const char* slash = std::strrchr(f.e.name, '/');
    const char* outname = keepPath || !slash ? f.e.name : slash + 1;
    if (ConfinedDir::leaves(f.e.name) || !zelto::archive::entry_name_ok(outname, f.e.isDir)) return ARCH_ERR_BAD_NAME;
    const char* cut = std::strrchr(outname, '/');
    const char* leaf = cut ? cut + 1 : outname;

    std::string dir(outdir);
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.size() + 1 + std::strlen(outname) >= FVN_PATH_MAX) return ARCH_ERR_BAD_NAME;

    // Every folder that receives a new name here (one made on the way, the entry's own
    // folder) is flushed to the disk before the call answers 0, each once.
    zelto::FolderFlushes newNames;
    newNames.noteMaking(dir);
    const auto flushNewNames = [&]() -> int {
        return newNames.flush([&](int folder) { return outStore->FlushFolder(folder) == 0; }) ? 0 : VN_ERR_WRITE;
    };
    std::vector<zelto::UniqueFd> grown;
    if (f.e.isDir) {
        progressOf(f.e.name, 0, 0);
        createDirs(0, const_cast<char*>(dir.c_str()));
        zelto::UniqueFd folder;
        if (int rc = reachOutput(dir, outname, folder, &grown)) return rc;
        // Within the umask, as a new folder of the caller's would be.
        zelto::set_fd_attributes(folder.get(), f.e.dir.mode & ~static_cast<uint32_t>(zelto::process_umask()),
                                 f.e.dir.mtime, f.e.dir.atime);
        newNames.note(grown);
        return flushNewNames();
    }

    const uint32_t total = f.e.file.originalSize;
    progressOf(f.e.name, total, 0);
    createDirs(0, const_cast<char*>(dir.c_str()));
    if (int rc = outStore->Connect(const_cast<char*>(dir.c_str()))) return rc;
    zelto::UniqueFd parent;
    const std::string sub(outname, static_cast<size_t>(leaf - outname));
    if (int rc = reachOutput(dir, sub, parent, &grown)) return rc;
    sweeper->sweepOnce(parent.get(), dir + "/" + sub);
    if (ConfinedDir::existsIn(parent.get(), leaf)) return ARCH_ERR_OUT_EXISTS;
    newNames.note(grown);
    if (int rc = flushNewNames()) return rc;
    // The bytes go to a file of this extraction's own that takes the real name only when
    // whole: a failure or a kill midway never leaves a cut file that looks like the output,
    // and another writer of the same name never takes it. It takes the entry's permission
    // bits, narrowed by the umask as for any new file, when it is published.
    zelto::PartFile part;
    if (part.create(parent.get(), leaf, static_cast<mode_t>(f.e.file.mode & 0777)) != 0) return VN_ERR_OPEN;
    unsigned long expected = total;
    // The store applies its free-space rule; the file goes with part on every failure.
    if (int rc = outStore->UseNode(part.descriptor(), &expected, VN_OPEN_WRITE | VN_OPEN_NEW)) return rc;

    int rc = checkStoredDigest(f);
    if (rc == 0) {
        if (f.e.file.type == ARCH_ENTRY_FILE)
            rc = extractStream(f, write_node, outStore);
        else
            rc = copyStored(f, write_node, outStore);
    }
    if (rc == 0) part.finish(f.e.file.mtime, f.e.file.atime);
    const int crc = outStore->CloseNode();
    if (rc == 0) rc = crc;
    if (rc) return rc;  // no partial output: part removes its own file
    // The file stays open past its naming: a name taken back is taken only from it.
    const zelto::UniqueFd written(::fcntl(part.descriptor(), F_DUPFD_CLOEXEC, 0));
    if (!written.valid()) return VN_ERR_WRITE;
    zelto::PriorName prior;
    if (const int err = part.publishNew(&prior))
        return err == EEXIST ? int(ARCH_ERR_OUT_EXISTS) : int(VN_ERR_WRITE);  // the name taken meanwhile
    // The new name on the disk before the call returns. A folder that cannot be flushed
    // fails the call as a file that cannot be flushed does: the name goes again, when it is
    // known to have been free (not so over a placeholder, which another writer may have
    // replaced just before the rename).
    if (outStore->FlushFolder(parent.get()) != 0) {
        if (prior == zelto::PriorName::kNone) zelto::take_back_name(parent.get(), leaf, written.get());
        return VN_ERR_WRITE;
    }
    return 0;
}

int TDeArchive::ExtractMem(char* name, unsigned char* out) {
    if (!opened) return ARCH_ERR_NOT_OPENED;
    if (!name) return ARCH_ERR_BAD_NAME;
    if (std::strcmp(name, ARCH_ENVELOPE_NAME) == 0 && !mainHeader.envLen) return ARCH_ERR_BAD_ENVELOPE;
    if (std::strcmp(name, ARCH_SIGNATURE_NAME) == 0 && !mainHeader.signLen) return ARCH_ERR_BAD_SIGNATURE;
    Found f;
    if (int rc = findEntry(name, f)) return rc;
    if (f.e.isDir) {
        progressOf(f.e.name, 0, 0);
        return 0;
    }
    progressOf(f.e.name, f.e.file.originalSize, 0);
    if (!out && f.e.file.originalSize) return ARCH_ERR_BAD_NAME;
    if (int rc = checkStoredDigest(f)) return rc;
    BoundedMemory mem{out, 0};
    if (f.e.file.type == ARCH_ENTRY_FILE) return extractStream(f, write_memory, &mem);
    return copyStored(f, write_memory, &mem);
}

int TDeArchive::GetCMSSize(int type, int* len) {
    if (!opened) return ARCH_ERR_NOT_OPENED;
    if (type != ARCH_ENTRY_ENVELOPE && type != ARCH_ENTRY_SIGNATURE) return ARCH_ERR_CMS_TYPE;
    if (len) *len = static_cast<int>(type == ARCH_ENTRY_ENVELOPE ? mainHeader.envLen : mainHeader.signLen);
    return 0;
}

int TDeArchive::GetCMS(int type, unsigned char* buf) {
    if (!opened) return ARCH_ERR_NOT_OPENED;
    if (int rc = startWalk()) return rc;
    uint64_t at = 0;
    uint32_t len = 0;
    if (type == ARCH_ENTRY_ENVELOPE) {
        if (int rc = arch_envelope_offset(size, mainHeader.envLen, mainHeader.signLen, &at)) return rc;
        len = mainHeader.envLen;
    } else if (type == ARCH_ENTRY_SIGNATURE) {
        if (int rc = arch_signature_offset(size, mainHeader.signLen, &at)) return rc;
        len = mainHeader.signLen;
    } else {
        return ARCH_ERR_CMS_TYPE;
    }
    if (!buf) return ARCH_ERR_BAD_NAME;
    for (uint32_t done = 0; done < len;) {
        const size_t n = len - done < ARCH_IO_BUFFER ? len - done : ARCH_IO_BUFFER;
        if (!source->read(at + done, buf + done, n)) return type == ARCH_ENTRY_ENVELOPE ? ARCH_ERR_BAD_ENVELOPE : ARCH_ERR_BAD_SIGNATURE;
        done += static_cast<uint32_t>(n);
    }
    return 0;
}

int TDeArchive::ReplCMS(int type, unsigned char* data, int len) {
    if (!opened) return ARCH_ERR_NOT_OPENED;
    // The file changes: what was read of it before, or while checking the signature entry
    // here, is forgotten on every way out.
    struct Forget {
        TDeArchive* r;
        ~Forget() { r->forgetFile(); }
    } forget{this};
    if (int rc = getMHead()) return rc;
    if (type != ARCH_ENTRY_SIGNATURE) return ARCH_ERR_CMS_TYPE;
    if (!data || len <= 0) return ARCH_ERR_BAD_NAME;
    // The signature entry is the last one: its header and name stand right before the
    // signature bytes.
    uint64_t sigAt = 0;
    if (int rc = arch_signature_offset(size, mainHeader.signLen, &sigAt)) return rc;
    if (sigAt < ARCH_MAIN_HEADER_SIZE + ARCH_CMS_ENTRY_OVERHEAD) return ARCH_ERR_BAD_SIGNATURE;
    const uint64_t headerAt = sigAt - ARCH_CMS_ENTRY_OVERHEAD;
    uint8_t raw[ARCH_CMS_ENTRY_OVERHEAD];
    if (!source->read(headerAt, raw, sizeof raw)) return VN_ERR_READ;
    if (int rc = arch_file_check(raw)) return rc;
    FILEHEADER h;
    arch_file_decode(raw, &h);
    if (h.type != ARCH_ENTRY_SIGNATURE || h.nameLen != ARCH_CMS_NAME_LEN ||
        std::memcmp(raw + ARCH_FILE_HEADER_SIZE, ARCH_SIGNATURE_NAME, ARCH_CMS_NAME_LEN) != 0)
        return ARCH_ERR_BAD_SIGNATURE;

    fileHeader = h;
    fileHeader.storedSize = static_cast<uint32_t>(len);
    fileHeader.originalSize = static_cast<uint32_t>(len);
    fileHeader.atime = static_cast<uint32_t>(std::time(nullptr));
    vsha1_init(&fileDigest);
    vsha1_reset(&fileDigest);
    vsha1_update(&fileDigest, data, static_cast<unsigned long>(len));
    vsha1_final(&fileDigest, fileHeader.digest);
    DoDirect(2);
    arch_file_encode(&fileHeader, raw);
    MAINHEADER next = mainHeader;
    next.signLen = static_cast<uint32_t>(len);
    arch_main_seal(&next);
    uint8_t mainRaw[ARCH_MAIN_HEADER_SIZE];
    arch_main_encode(&next, mainRaw);

    // The new message: the main header, the file's bytes up to the signature entry, the
    // entry's new header with its name, the new signature. It is written aside and replaces
    // the file only when whole; the file read stays as it is.
    if (!buffer) return VN_ERR_ALLOC;
    if (int rc = replacement->begin()) return rc;
    int rc = replacement->append(mainRaw, sizeof mainRaw);
    for (uint64_t at = ARCH_MAIN_HEADER_SIZE; rc == 0 && at < headerAt;) {
        const size_t n = headerAt - at < ARCH_IO_BUFFER ? static_cast<size_t>(headerAt - at) : ARCH_IO_BUFFER;
        rc = source->read(at, buffer, n) ? replacement->append(buffer, n) : VN_ERR_READ;
        at += n;
    }
    if (rc == 0) rc = replacement->append(raw, sizeof raw);
    for (int done = 0; rc == 0 && done < len;) {
        const int n = len - done < ARCH_IO_BUFFER ? len - done : ARCH_IO_BUFFER;
        rc = replacement->append(data + done, static_cast<size_t>(n));
        done += n;
    }
    if (rc != 0) {
        replacement->discard();
        return rc;
    }
    zelto::UniqueFd fresh;
    rc = replacement->publish(store->NodeDescriptor(), fresh);
    // Once the new file has the name (its folder's flush may still have failed), the reader
    // reads it: later operations see the new signature.
    if (fresh.valid()) {
        if (const int arc = adopt(fresh)) return rc ? rc : arc;
        mainHeader = next;
    }
    return rc;
}

bool TDeArchive::Superseded() const { return replacement->superseded(); }

namespace {

// A newer version of the same message: only the signature's length (and so the header's
// CRC) may differ.
bool same_message(const MAINHEADER& a, const MAINHEADER& b) {
    return a.type == b.type && a.dirCount == b.dirCount && a.fileCount == b.fileCount && a.created == b.created &&
           a.memoLen == b.memoLen && a.memoCrc == b.memoCrc && a.envLen == b.envLen && a.priority == b.priority;
}

}  // namespace

int TDeArchive::Reopen() {
    if (!opened) return ARCH_ERR_NOT_OPENED;
    zelto::UniqueFd now;
    if (int rc = replacement->reopen(now)) return rc;
    uint8_t raw[ARCH_MAIN_HEADER_SIZE];
    if (::pread(now.get(), raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) return ARCH_ERR_MAGIC;
    if (int rc = arch_main_check(raw, sizeof raw)) return rc;
    MAINHEADER h;
    arch_main_decode(raw, &h);
    if (!same_message(h, mainHeader)) return VN_ERR_ACCESS;
    forgetFile();
    if (int rc = adopt(now)) return rc;
    if (int rc = getMHead()) return rc;
    return CheckMess();
}

// The reader goes on with file (handed over) in place of the file it had open.
int TDeArchive::adopt(zelto::UniqueFd& file) {
    store->CloseNode();  // nothing was written to it; its lock goes with it
    unsigned long sz = 0;
    const int rc = store->AdoptNode(file.release(), &sz, VN_OPEN_RDWR);
    size = rc == 0 ? sz : 0;
    replacement->note(store->NodeDescriptor());
    return rc;
}

int TDeArchive::Close() {
    if (!opened) return ARCH_ERR_NOT_OPENED;
    freeListing();
    std::free(items);
    items = nullptr;
    itemCap = 0;
    std::free(comment);
    comment = nullptr;
    delete walker;
    walker = nullptr;
    forgetFile();
    store->CloseNode();
    opened = 0;
    return 0;
}
