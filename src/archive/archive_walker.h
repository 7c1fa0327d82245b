// Walks the entries of an archive file with the format's checks: the main header and
// comment, then each directory or file entry header with its name, skipping stored bytes.
// The reader builds its operations on this walk; every failure is one of the format's codes.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/archive_source.h"
#include "archive_format.h"

namespace zelto {

struct ArchiveEntry {
    bool isDir = false;
    DIRHEADER dir{};          // the first 24 bytes, for either kind
    FILEHEADER file{};        // complete only for file entries
    char name[ARCH_NAME_MAX + 1] = {};
    uint64_t headerOffset = 0;
    uint64_t dataOffset = 0;  // first stored byte (file entries)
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

    // Zero-chaining SHA-1 of an entry's stored bytes, read in pieces of ARCH_IO_BUFFER;
    // false when the bytes are not all in the file.
    bool digestStored(const ArchiveEntry& e, uint8_t out[20]);

private:
    int readEntryName(ArchiveEntry& e, uint16_t len, uint32_t crc, int crcCode);

    ArchiveSource& src_;
    MAINHEADER main_{};
    std::vector<uint8_t> comment_;
    uint64_t offset_ = 0;
};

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
