// The entry table of an open archive: the checked walk of ArchiveWalker done once and kept,
// so that later lookups and listings on the same unchanged file cost no further header
// reads. The table grows lazily, as far as an operation needed to walk: a lookup that the
// first entries answer never reads the rest. Where the walk met a bad header, the table
// ends with that header's code, so every later operation answers what a fresh walk would.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/format/archive_walker.h"

namespace zelto {

class ArchiveIndex {
public:
    explicit ArchiveIndex(ArchiveSource& src) : walker_(src) {}

    // Forgets everything: the file was changed or closed.
    void reset();

    // Reads and checks the main header and the comment the first time, as
    // ArchiveWalker::start; later calls answer 0 from the table.
    int start();
    const MAINHEADER& mainHeader() const { return walker_.mainHeader(); }
    const std::vector<uint8_t>& comment() const { return walker_.comment(); }
    // Offset of the first entry header.
    uint64_t firstOffset() const { return firstOffset_; }

    // Entry i in file order: 0 with e filled; 0 with done true after the last entry; or the
    // code of the bad header that ends the walk at i.
    int at(size_t i, ArchiveEntry& e, bool& done);

    // The first entry named name, in file order: 0 with e filled; ARCH_ERR_NOT_FOUND after
    // the last entry; or the code of a bad header met before any entry of that name.
    int find(const char* name, ArchiveEntry& e);

    // Where the read position of a walk stands after the walk ended (at the end of the file
    // or after the bad header's failed read); valid once at or find met the end.
    uint64_t walkEnd() const { return endOffset_; }

private:
    struct Slot {
        uint64_t headerOffset;
        size_t nameAt;  // into names_
        bool isDir;
        uint8_t raw[ARCH_FILE_HEADER_SIZE];  // the encoded header (24 bytes used for a directory)
    };

    int extend();  // walks one more entry: 0, or the code that ends the walk
    void fill(size_t i, ArchiveEntry& e) const;
    const char* nameOf(size_t i) const { return names_.data() + slots_[i].nameAt; }
    static uint64_t hashName(const char* s);
    void addToLookup(size_t i);
    void place(size_t i);

    ArchiveWalker walker_;
    bool started_ = false;
    uint64_t firstOffset_ = 0;
    std::vector<Slot> slots_;
    std::vector<char> names_;       // each name with its terminating zero
    std::vector<size_t> lookup_;    // open addressing: slot index + 1, 0 for an empty bucket
    bool complete_ = false;         // the walk ended: at the end of the file or at endCode_
    int endCode_ = 0;
    uint64_t endOffset_ = 0;        // read position after the walk ended
};

}  // namespace zelto
