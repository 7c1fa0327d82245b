// Walks the entries of an archive file with the format's checks: the main header and
// comment, then each directory or file entry header with its name, skipping stored bytes.
// The reader builds its operations on this walk; every failure is one of the format's codes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "archive/format/archive_source.h"
#include "archive_format.h"

namespace zelto {

struct ArchiveEntry {
    bool isDir = false;
    DIRHEADER dir{};          // the first 24 bytes, for either kind
    FILEHEADER file{};        // complete only for file entries
    char name[ARCH_NAME_MAX + 1] = {};
    uint64_t headerOffset = 0;
    uint64_t dataOffset = 0;  // first stored byte (file entries)

    // The offset right after the entry: after its name, or after a file's stored bytes.
    uint64_t end() const {
        return isDir ? headerOffset + ARCH_DIR_HEADER_SIZE + dir.nameLen : dataOffset + file.storedSize;
    }
};

class ArchiveWalker {
public:
    explicit ArchiveWalker(ArchiveSource& src) : src_(src) {}

    // Reads and checks the main header and the comment and positions the walk on the first
    // entry: 0, 224, 226 or 227.
    int start();
    const MAINHEADER& mainHeader() const { return main_; }
    const std::vector<uint8_t>& comment() const { return comment_; }

    // Reads the next entry header: 0 with *done false and e filled, or 0 with *done true at
    // the end of the file; 228 to 233 for a bad header, 235 for a type-1 entry outside the
    // range rule. The walk continues after the entry's stored bytes.
    int next(ArchiveEntry& e, bool& done);

    // The read position of the walk, and a move of it to a position that an earlier walk of
    // the same file reached (after start).
    uint64_t offset() const { return offset_; }
    void seek(uint64_t offset) { offset_ = offset; }

    // Zero-chaining SHA-1 of an entry's stored bytes, read in pieces of ARCH_IO_BUFFER;
    // false when the bytes are not all in the file.
    bool digestStored(const ArchiveEntry& e, uint8_t out[20]);

    // Reads an entry's stored bytes in pieces of ARCH_IO_BUFFER and hands each to visit,
    // which answers 0 to go on. Answers 0, visit's code, or -1 when the bytes are not all in
    // the file.
    template <typename Visit>
    int readStored(const ArchiveEntry& e, Visit&& visit);

private:
    int readStoredPieces(const ArchiveEntry& e, int (*visit)(void*, const uint8_t*, size_t), void* ctx);
    int readEntryName(ArchiveEntry& e, uint16_t len, uint32_t crc, int crcCode);

    ArchiveSource& src_;
    MAINHEADER main_{};
    std::vector<uint8_t> comment_;
    uint64_t offset_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;  // pieces of stored bytes
};

template <typename Visit>
int ArchiveWalker::readStored(const ArchiveEntry& e, Visit&& visit) {
    return readStoredPieces(
        e, [](void* ctx, const uint8_t* p, size_t n) { return (*static_cast<Visit*>(ctx))(p, n); }, &visit);
}

// Receives the bytes that the archive hash covers. The signature covers a provider hash
// (algorithm 0x8023) over them; the provider session implements this interface.
class ArchiveHashSink {
public:
    virtual ~ArchiveHashSink() = default;
    // Answers 0 or a code that ends the walk.
    virtual int update(const uint8_t* data, size_t len) = 0;
};

// Feeds an entry's stored bytes to the sink when the archive hash covers them (a type-1
// entry with a non-zero stored size): 0, ARCH_ERR_DATA_CRC when stored bytes are missing,
// or the sink's code.
int arch_hash_entry(ArchiveWalker& walker, const ArchiveEntry& e, ArchiveHashSink& sink);

// Walks the archive and feeds the stored bytes of every type-1 entry with a non-zero stored
// size to the sink, in file order. Directory entries, empty files and the CMS entries add
// nothing. Answers 0, a header or range code, ARCH_ERR_DATA_CRC when stored bytes are
// missing, or the sink's code.
int arch_hash_stored(ArchiveSource& src, ArchiveHashSink& sink);

// Compares the zero-chaining SHA-1 of len bytes at offset with digest: 0, or code when they
// differ or are not all in the file.
int arch_check_cms_block(ArchiveSource& src, uint64_t offset, uint32_t len, const uint8_t* digest, int code);

// Result of a complete check of an archive.
struct ArchiveCheckResult {
    MAINHEADER main{};
    uint32_t dirEntries = 0;
    uint32_t fileEntries = 0;               // type-1 entries
    char reference[ARCH_REFERENCE_LEN + 1] = {};
};

// Checks everything the format allows a reader to check without the provider: the headers,
// every entry's digest (234), the range rule (235) and the two CMS blocks, located from the
// end of the file, against their entries' digests (237, 238). Computes the reference.
int arch_check(ArchiveSource& src, ArchiveCheckResult* result);

}  // namespace zelto
