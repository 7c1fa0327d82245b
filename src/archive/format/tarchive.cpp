// The archive writer.
#include "tarchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>

#include "archive/format/archive_path.h"
#include "archive_hooks.h"
#include "foundation/files/folder_flush.h"
#include "foundation/files/part_file.h"
#include "foundation/paths/confined_dir.h"
#include "fvnodes.h"
#include "tscsp.h"

namespace {

uint32_t now32() { return static_cast<uint32_t>(std::time(nullptr)); }

bool is_dir_mode(uint64_t mode) { return (mode & 0xF000) == 0x4000; }

// Whether something other than a regular file stands under leaf in the folder dir (a link
// included): a name the writer never replaces.
bool foreign_node(int dir, const char* leaf) {
    struct stat st;
    return ::fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

// What the writer keeps for itself.
struct TArchive::State {
    // The source listing's names, so that adding every listed node costs one lookup each,
    // not a scan of the listing. Built at the first AddFile after a listing; a listing made
    // through the source store directly is noticed by its array and count.
    std::unordered_map<std::string, int> index;  // copies: the listing may go first
    VNode** list = nullptr;
    int count = 0;
    // The archive's folder, and the file of this writer that takes the archive's name at a
    // Close that succeeds (not open when none was started or it was given up).
    zelto::UniqueFd folder;
    zelto::PartFile part;
    // The code of the addition that left the file unusable.
    int failure = 0;
};

// Where an entry's bytes come from: a node of the source store or a block of memory.
class TArchive::Source {
public:
    virtual ~Source() = default;
    virtual int open() = 0;
    virtual int read(unsigned char* dst, unsigned long n) = 0;
    virtual void close() = 0;
};

namespace {

class NodeSource final : public TArchive::Source {
public:
    NodeSource(TFVNodes* store, const char* name) : store_(store), name_(name) {}
    ~NodeSource() override { close(); }
    int open() override {
        unsigned long size = 0;
        const int rc = store_->OpenNode(const_cast<char*>(name_), &size, VN_OPEN_READ);
        open_ = rc == 0;
        return rc;
    }
    int read(unsigned char* dst, unsigned long n) override { return store_->ReadBlock(dst, n); }
    void close() override {
        if (open_) store_->CloseNode();
        open_ = false;
    }

private:
    TFVNodes* store_;
    const char* name_;
    bool open_ = false;
};

class MemorySource final : public TArchive::Source {
public:
    explicit MemorySource(const unsigned char* data) : data_(data) {}
    int open() override { return 0; }
    int read(unsigned char* dst, unsigned long n) override {
        std::memcpy(dst, data_ + pos_, n);
        pos_ += n;
        return 0;
    }
    void close() override {}

private:
    const unsigned char* data_;
    uint64_t pos_ = 0;
};

// A compressed stream closed on every path: finished on success, abandoned otherwise.
struct StreamGuard {
    BZFILE* b = nullptr;
    ~StreamGuard() { abandon(); }
    void abandon() {
        if (b) {
            int err = 0;
            BZ2_bzWriteClose(&err, b, 1, nullptr, nullptr);
        }
        b = nullptr;
    }
};

}  // namespace

TArchive::TArchive(unsigned char type)
    : mainHeader(), dirHeader(), fileHeader(), progressContext(nullptr), progress(nullptr), store(nullptr),
      tscsp(nullptr), fileDigest(), archDigest(), offset(0), srcStore(nullptr), crcTable(), envelope(nullptr),
      envelopeLen(0), signature(nullptr), signatureLen(0), items(nullptr), buffer(nullptr), reference(),
      state(new State) {
    arch_main_init(&mainHeader, type, now32());
    InitCRC32();
    store = new TFVNodes;
    srcStore = new TFVNodes;
    buffer = static_cast<unsigned char*>(std::calloc(ARCH_IO_BUFFER, 1));
    vsha1_init(&archDigest);
    vsha1_reset(&archDigest);
}

TArchive::~TArchive() {
    discard();
    std::free(items);
    std::free(envelope);
    std::free(signature);
    std::free(buffer);
    delete store;
    delete srcStore;
    delete state;
}

int TArchive::Failure() const { return state->failure; }

int TArchive::broken(int code) {
    if (code != 0 && state->failure == 0) state->failure = code;
    return code;
}

// Closes and removes the temporary file: whatever stood under the real name stays.
void TArchive::discard() {
    if (!state->part.isOpen()) return;
    store->CloseNode();
    state->part.discard();
    state->folder.reset();
}

void TArchive::InitCRC32() { arch_crc32_table(crcTable); }

unsigned int TArchive::CRC32(unsigned char* data, int len) { return arch_crc32(data, len > 0 ? size_t(len) : 0); }

void TArchive::DoDirect(int which) { arch_seal_header(which, &mainHeader, &dirHeader, &fileHeader); }

int TArchive::writeAt(uint64_t at, unsigned char* data, unsigned long len) {
    if (int rc = store->LseekNode(at)) return rc;
    return store->WriteBlock(data, len);
}

// An entry header and its name at the end of the file, in one write.
int TArchive::writeHeader(const uint8_t* raw, size_t rawLen, const char* name, size_t nameLen) {
    uint8_t block[ARCH_FILE_HEADER_SIZE + ARCH_NAME_MAX];
    std::memcpy(block, raw, rawLen);
    std::memcpy(block + rawLen, name, nameLen);
    return writeAt(offset, block, static_cast<unsigned long>(rawLen + nameLen));
}

int TArchive::Create(char* fname, unsigned char* comment, int csize) {
    char dir[FVN_PATH_MAX], file[FVN_PATH_MAX];
    if (!zelto::split_archive_path(fname, dir, file) || csize < 0) return ARCH_ERR_PARAMS;
    discard();
    state->failure = 0;
    if (int rc = store->Connect(dir)) return rc;
    zelto::UniqueFd folder;
    const zelto::ConfinedDir base(dir);
    if (base.reach("", folder) != zelto::ConfinedDir::kOk) return VN_ERR_CONNECT;  // the folder part names a file
    // Only a regular file of exactly this name is replaced, and only at Close; a pattern-like
    // name stays a name.
    if (foreign_node(folder.get(), file)) return VN_ERR_EXISTS;
    // What writers killed midway left here is of no use to anyone; what live ones write is
    // theirs.
    zelto::PartFile::sweep(folder.get());
    if (state->part.create(folder.get(), file, 0600) != 0) return VN_ERR_OPEN;
    unsigned long expected = static_cast<unsigned long>(csize) + 1072;
    if (int rc = store->UseNode(state->part.descriptor(), &expected, VN_OPEN_WRITE | VN_OPEN_NEW)) {
        state->part.discard();
        return rc;
    }
    state->folder = std::move(folder);

    if (!comment || csize == 0) {
        mainHeader.memoLen = 0;
        mainHeader.memoCrc = 0;
    } else {
        mainHeader.memoLen = static_cast<uint32_t>(csize);
        mainHeader.memoCrc = CRC32(comment, csize);
    }
    mainHeader.crc = 0;  // the header on disk stays unusable until Close
    uint8_t raw[ARCH_MAIN_HEADER_SIZE];
    arch_main_encode(&mainHeader, raw);
    int rc = store->WriteBlock(raw, sizeof raw);
    if (rc == 0 && mainHeader.memoLen) rc = store->WriteBlock(comment, mainHeader.memoLen);
    if (rc != 0) {
        discard();
        return rc;
    }
    offset = ARCH_MAIN_HEADER_SIZE + mainHeader.memoLen;
    vsha1_init(&archDigest);
    vsha1_reset(&archDigest);
    reference[0] = '\0';
    return 0;
}

int TArchive::AddCMS(int type, unsigned char* data, int len) {
    if (len <= 0 || !data) return ARCH_ERR_PARAMS;
    if (type != ARCH_ENTRY_ENVELOPE && type != ARCH_ENTRY_SIGNATURE) return ARCH_ERR_MSG_TYPE;
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(len)));
    if (!copy) return VN_ERR_ALLOC;
    std::memcpy(copy, data, static_cast<size_t>(len));
    unsigned char*& slot = type == ARCH_ENTRY_ENVELOPE ? envelope : signature;
    long& slotLen = type == ARCH_ENTRY_ENVELOPE ? envelopeLen : signatureLen;
    std::free(slot);
    slot = copy;
    slotLen = len;
    return 0;
}

int TArchive::ListDir(char* path, bool sub, ArchListItem** out, int* n) {
    if (!path || !out || !n) return ARCH_ERR_PARAMS;
    char dir[FVN_PATH_MAX];
    const size_t len = std::strlen(path);
    if (len >= sizeof dir) return VN_ERR_CONNECT;
    std::memcpy(dir, path, len + 1);
    if (len > 1 && dir[len - 1] == '/') dir[len - 1] = '\0';
    // The earlier array names nodes of the earlier listing, which the new one frees.
    std::free(items);
    items = nullptr;
    *out = nullptr;
    *n = 0;
    if (int rc = srcStore->Connect(dir)) return rc;
    state->list = nullptr;  // names of the earlier listing
    // An archive of a tree holds all of it or is not made: nothing is left out silently.
    if (int rc = srcStore->ListWhole(sub ? 2 : 1)) return rc;
    if (srcStore->count <= 0) return 0;
    items = static_cast<ArchListItem*>(std::calloc(static_cast<size_t>(srcStore->count), sizeof(ArchListItem)));
    if (!items) return VN_ERR_ALLOC;
    for (int i = 0; i < srcStore->count; ++i) {
        const VNode* v = srcStore->list[i];
        ArchListItem& it = items[i];
        it.kind = is_dir_mode(v->mode) ? 0 : 1;
        it.name = v->name;
        it.size = static_cast<uint32_t>(v->size);
        it.origSize = static_cast<uint32_t>(v->size);
        it.mode = static_cast<uint32_t>(v->mode);
        it.mtime = static_cast<uint32_t>(v->mtime);
        it.atime = static_cast<uint32_t>(v->atime);
        it.reserved = 0;
    }
    *out = items;
    *n = srcStore->count;
    return 0;
}

int TArchive::AddFile(char* name) {
    if (!srcStore->list || srcStore->count <= 0) return ARCH_ERR_NO_OBJECT;
    if (!name || !*name) return ARCH_ERR_PARAMS;
    const VNode* node = listedNode(name);
    if (!node) return ARCH_ERR_NO_OBJECT;
    NodeSource src(srcStore, name);
    return addEntry(name, node->size, static_cast<uint32_t>(node->mode), static_cast<uint32_t>(node->mtime),
                    static_cast<uint32_t>(node->atime), src);
}

// The first node of the listing with that name, or NULL.
const VNode* TArchive::listedNode(const char* name) {
    State& l = *state;
    if (l.list != srcStore->list || l.count != srcStore->count) {
        l.index.clear();
        l.list = srcStore->list;
        l.count = srcStore->count;
        for (int i = 0; i < l.count; ++i)
            if (l.list[i]->name) l.index.emplace(l.list[i]->name, i);  // the first of a name stays
    }
    const auto it = l.index.find(name);
    if (it == l.index.end()) return nullptr;
    const VNode* node = l.list[it->second];
    // A listing replaced at the same address with the same count shows in the name.
    if (node->name && std::strcmp(node->name, name) == 0) return node;
    l.list = nullptr;
    return listedNode(name);
}

int TArchive::AddMem(ArchListItem* item, unsigned char* data) {
    if (!item || !item->name || !*item->name || (!data && item->size && !is_dir_mode(item->mode)))
        return ARCH_ERR_PARAMS;
    MemorySource src(data);
    return addEntry(item->name, item->size, item->mode, item->mtime, item->atime, src);
}

int TArchive::addEntry(const char* name, uint64_t size, uint32_t mode, uint32_t mtime, uint32_t atime,
                       Source& src) {
    if (state->failure) return state->failure;
    const size_t nameLen = std::strlen(name);
    if (nameLen > ARCH_NAME_MAX) return ARCH_ERR_PARAMS;
    if (!buffer) return VN_ERR_ALLOC;
    // From the first byte of an entry on, a failure leaves the file unusable: broken()
    // records it for every later call.
    char* cname = const_cast<char*>(name);
    if (progress) progress(progressContext, cname, static_cast<unsigned int>(size), 0);

    if (is_dir_mode(mode)) {
        dirHeader = DIRHEADER{};
        dirHeader.kind = ARCH_ENTRY_DIR;
        dirHeader.nameLen = static_cast<uint16_t>(nameLen);
        dirHeader.nameCrc = arch_crc32(name, nameLen);
        dirHeader.mode = mode;
        dirHeader.mtime = mtime;
        dirHeader.atime = atime;
        DoDirect(1);
        uint8_t raw[ARCH_DIR_HEADER_SIZE];
        arch_dir_encode(&dirHeader, raw);
        if (int rc = writeHeader(raw, sizeof raw, name, nameLen)) return broken(rc);
        offset += sizeof raw + nameLen;
        ++mainHeader.dirCount;
        return 0;
    }

    // The format's sizes are 32-bit: 4 GiB or more cannot be described.
    if (size > UINT32_MAX) return ARCH_ERR_PARAMS;
    fileHeader = FILEHEADER{};
    fileHeader.type = ARCH_ENTRY_FILE;
    fileHeader.nameLen = static_cast<uint16_t>(nameLen);
    fileHeader.nameCrc = arch_crc32(name, nameLen);
    fileHeader.mode = mode;
    fileHeader.mtime = mtime;
    fileHeader.atime = atime;
    uint8_t raw[ARCH_FILE_HEADER_SIZE];
    if (size == 0) {
        // An empty file has no stream: nothing stored, no digest, no encryption sequence.
        DoDirect(2);
        arch_file_encode(&fileHeader, raw);
        if (int rc = writeHeader(raw, sizeof raw, name, nameLen)) return broken(rc);
        offset += sizeof raw + nameLen;
        ++mainHeader.fileCount;
        return 0;
    }

    // The source opens before anything is written: one that cannot be read is refused
    // without harm to the archive.
    if (int rc = src.open()) return rc;
    // A placeholder header first; the real one follows the data.
    const uint64_t headerAt = offset;
    fileHeader.originalSize = static_cast<uint32_t>(size);
    fileHeader.compression = 1;
    arch_file_encode(&fileHeader, raw);
    if (int rc = writeHeader(raw, sizeof raw, name, nameLen)) return broken(rc);
    offset += sizeof raw + nameLen;

    const int rc = writeCompressed(name, size, src);
    src.close();
    // The entry's encryption sequence ends here on every path, so that the next entry
    // starts a new one; the output of the final call is not stored.
    if ((mainHeader.type & ARCH_TYPE_ENVELOPED) && tscsp) {
        buffer[0] = 0;
        const int frc = tscsp->Encrypt(buffer, 1, true);
        if (rc == 0 && frc != 0) return broken(ARCH_ERR_BZ_WRITE);
    }
    if (rc) return broken(rc);

    vsha1_final(&fileDigest, fileHeader.digest);
    vsha1_update(&archDigest, fileHeader.digest, 20);
    DoDirect(2);
    arch_file_encode(&fileHeader, raw);
    // Every later write seeks to its own position first.
    if (int wrc = writeAt(headerAt, raw, sizeof raw)) return broken(wrc);
    ++mainHeader.fileCount;
    return 0;
}

int TArchive::writeCompressed(const char* name, uint64_t size, Source& src) {
    std::unique_ptr<Compress_TBZipIOHook> hook(new Compress_TBZipIOHook(this));
    vsha1_init(&fileDigest);
    vsha1_reset(&fileDigest);
    StreamGuard stream;
    stream.b = BZ2_bzopen(".", "wb", hook.get());
    if (!stream.b) return ARCH_ERR_BZ_OPEN;

    char* cname = const_cast<char*>(name);
    uint64_t done = 0;
    while (done < size) {
        const unsigned long piece = static_cast<unsigned long>(size - done < ARCH_IO_BUFFER ? size - done : ARCH_IO_BUFFER);
        if (int rc = src.read(buffer, piece)) return rc;
        if (BZ2_bzwrite(stream.b, buffer, static_cast<int>(piece)) != static_cast<int>(piece)) return ARCH_ERR_BZ_WRITE;
        done += piece;
        if (progress) progress(progressContext, cname, static_cast<unsigned int>(size), static_cast<unsigned int>(done));
    }
    // Finishing hands the rest of the stream to the hook; its failures are seen through the
    // stream's code and the hook's own record (the close function reports nothing).
    int err = 0;
    BZ2_bzWriteClose(&err, stream.b, 0, nullptr, nullptr);
    if (err != BZ_OK) return ARCH_ERR_BZ_WRITE;  // the record stays for the guard's abandoning close
    stream.b = nullptr;
    if (hook->failure()) return ARCH_ERR_BZ_WRITE;
    return 0;
}

int TArchive::SetPriority(int p) {
    mainHeader.priority = arch_priority_clamp(p);
    return 0;
}

int TArchive::GetReferens(char* out) {
    if (!reference[0]) {
        uint8_t digest[20];
        vsha1_final(&archDigest, digest);
        Hash2Ref(digest, reference);
    }
    if (out) std::memcpy(out, reference, ARCH_REFERENCE_LEN + 1);
    return 0;
}

int TArchive::writeCmsEntry(uint8_t type, const char* name, unsigned char* data, long len, uint32_t now) {
    fileHeader = FILEHEADER{};
    fileHeader.type = type;
    fileHeader.compression = 0;
    fileHeader.nameLen = ARCH_CMS_NAME_LEN;
    fileHeader.nameCrc = arch_crc32(name, ARCH_CMS_NAME_LEN);
    fileHeader.storedSize = static_cast<uint32_t>(len);
    fileHeader.originalSize = static_cast<uint32_t>(len);
    fileHeader.mode = ARCH_CMS_MODE;
    fileHeader.mtime = now;
    fileHeader.atime = now;
    vsha1_init(&fileDigest);
    vsha1_reset(&fileDigest);
    vsha1_update(&fileDigest, data, static_cast<unsigned long>(len));
    vsha1_final(&fileDigest, fileHeader.digest);
    DoDirect(2);
    uint8_t raw[ARCH_FILE_HEADER_SIZE];
    arch_file_encode(&fileHeader, raw);
    if (int rc = writeHeader(raw, sizeof raw, name, ARCH_CMS_NAME_LEN)) return rc;
    if (int rc = store->WriteBlock(data, static_cast<unsigned long>(len))) return rc;
    offset += sizeof raw + ARCH_CMS_NAME_LEN + static_cast<uint64_t>(len);
    ++mainHeader.fileCount;
    return 0;
}

int TArchive::Close() {
    if (!state->part.isOpen()) return VN_ERR_DESCRIPTOR;  // no file was started
    const int rc = finish();
    if (rc != 0) discard();
    return rc;
}

int TArchive::finish() {
    if (state->failure) return state->failure;
    mainHeader.envLen = static_cast<uint32_t>(envelope ? envelopeLen : 0);
    mainHeader.signLen = static_cast<uint32_t>(signature ? signatureLen : 0);
    const uint32_t now = now32();
    if (mainHeader.envLen) {
        if (int rc = writeCmsEntry(ARCH_ENTRY_ENVELOPE, ARCH_ENVELOPE_NAME, envelope, envelopeLen, now)) return rc;
    }
    if (mainHeader.signLen) {
        if (int rc = writeCmsEntry(ARCH_ENTRY_SIGNATURE, ARCH_SIGNATURE_NAME, signature, signatureLen, now)) return rc;
    }
    DoDirect(0);
    uint8_t raw[ARCH_MAIN_HEADER_SIZE];
    arch_main_encode(&mainHeader, raw);
    if (int rc = writeAt(0, raw, sizeof raw)) return rc;
    if (int rc = store->CloseNode()) return rc;
    // The whole file takes the name, if it is still this writer's own; whatever took the name
    // meanwhile and is no regular file is not replaced.
    const int dir = state->folder.get();
    const std::string leaf = state->part.leaf();
    if (foreign_node(dir, leaf.c_str())) return VN_ERR_EXISTS;
    // The file stays open past its naming: a name taken back is taken only from it.
    const zelto::UniqueFd written(::fcntl(state->part.descriptor(), F_DUPFD_CLOEXEC, 0));
    zelto::PriorName prior;
    if (!written.valid() || state->part.replace(&prior) != 0) return VN_ERR_WRITE;
    // The new name on the disk before the call answers. A folder that cannot be flushed
    // fails the close as a file that cannot be flushed does: a name the exclusive rename gave
    // new goes again, while a name that held an older file, or may have (no exclusive rename:
    // another writer may have made it just before), keeps the new one, whole (the older one
    // is gone with the rename; taking the name back would leave neither).
    const int flushed = store->FlushFolder(dir);
    if (flushed != 0 && prior == zelto::PriorName::kNone) zelto::take_back_name(dir, leaf.c_str(), written.get());
    state->folder.reset();
    return flushed;
}

int TArchive::RegProgress(void* context, ArchProgressFn fn) {
    progressContext = context;
    progress = fn;
    return 0;
}
