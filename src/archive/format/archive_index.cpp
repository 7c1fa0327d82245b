/*
 * Keeps the entries an ArchiveWalker has checked, in file order, so that repeated lookups and
 * listings read no header twice. extend walks one entry and appends its encoded header, its name
 * and a hash-table slot. at and find call extend only until they have their answer. Once the walk
 * ends, complete_, endCode_ and endOffset_ keep its outcome until reset.
 */
#include "archive/format/archive_index.h"

#include <cstring>

namespace zelto {

void ArchiveIndex::reset() {
    started_ = false;
    firstOffset_ = 0;
    slots_.clear();
    slots_.shrink_to_fit();
    names_.clear();
    names_.shrink_to_fit();
    lookup_.clear();
    lookup_.shrink_to_fit();
    complete_ = false;
    endCode_ = 0;
    endOffset_ = 0;
}

int ArchiveIndex::start() {
    if (started_) return 0;
    reset();
    if (int rc = walker_.start()) return rc;  // not kept: the next operation reads again
    started_ = true;
    firstOffset_ = walker_.offset();
    return 0;
}

int ArchiveIndex::extend() {
    ArchiveEntry e;
    bool done = false;
    const int rc = walker_.next(e, done);
    // Both the end of the file and a bad header close the table. Later calls answer endCode_
    // without reading.
    if (rc || done) {
        complete_ = true;
        endCode_ = rc;
        endOffset_ = walker_.offset();
        return rc;
    }
    const size_t nameLen = std::strlen(e.name);
    Slot s;
    s.headerOffset = e.headerOffset;
    s.nameAt = names_.size();
    s.isDir = e.isDir;
    // Leaves the 40 bytes a directory does not use defined.
    std::memset(s.raw, 0, sizeof s.raw);
    if (e.isDir)
        arch_dir_encode(&e.dir, s.raw);
    else
        arch_file_encode(&e.file, s.raw);
    names_.insert(names_.end(), e.name, e.name + nameLen + 1);
    slots_.push_back(s);
    addToLookup(slots_.size() - 1);
    return 0;
}

void ArchiveIndex::fill(size_t i, ArchiveEntry& e) const {
    const Slot& s = slots_[i];
    e = ArchiveEntry{};
    e.isDir = s.isDir;
    e.headerOffset = s.headerOffset;
    // The first 24 bytes decode as a directory head for either kind, filling e.dir the way the
    // walker does.
    arch_dir_decode(s.raw, &e.dir);
    const char* name = nameOf(i);
    std::memcpy(e.name, name, std::strlen(name) + 1);
    if (!s.isDir) {
        arch_file_decode(s.raw, &e.file);
        // Matches the walker's position after the name: header offset, plus the 64-byte header,
        // plus the name.
        e.dataOffset = s.headerOffset + ARCH_FILE_HEADER_SIZE + e.file.nameLen;
    }
}

int ArchiveIndex::at(size_t i, ArchiveEntry& e, bool& done) {
    done = false;
    while (i >= slots_.size()) {
        if (complete_) {
            if (endCode_) return endCode_;
            done = true;
            return 0;
        }
        if (int rc = extend()) return rc;
    }
    fill(i, e);
    return 0;
}

int ArchiveIndex::find(const char* name, ArchiveEntry& e) {
    const size_t mask = lookup_.size() - 1;
    if (!lookup_.empty()) {
        // The table is at most half full, so every probe reaches an empty bucket. Reaching one
        // means the name has not been walked yet.
        for (size_t b = hashName(name) & mask; lookup_[b]; b = (b + 1) & mask) {
            const size_t i = lookup_[b] - 1;
            if (std::strcmp(nameOf(i), name) == 0) {
                fill(i, e);
                return 0;
            }
        }
    }
    // Not among the entries walked so far: walk on until it turns up.
    while (!complete_) {
        if (int rc = extend()) return rc;
        const size_t i = slots_.size() - 1;
        if (std::strcmp(nameOf(i), name) == 0) {
            fill(i, e);
            return 0;
        }
    }
    return endCode_ ? endCode_ : ARCH_ERR_NOT_FOUND;
}

uint64_t ArchiveIndex::hashName(const char* s) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (; *s; ++s) h = (h ^ static_cast<uint8_t>(*s)) * 1099511628211ull;
    return h;
}

void ArchiveIndex::addToLookup(size_t i) {
    // Kept at most half full, so probes stay short.
    if (slots_.size() * 2 <= lookup_.size()) return place(i);
    lookup_.assign(lookup_.empty() ? 64 : lookup_.size() * 2, 0);
    // Slots go in again in file order, so the first entry of a name keeps its bucket.
    for (size_t j = 0; j < slots_.size(); ++j) place(j);
}

void ArchiveIndex::place(size_t i) {
    const size_t mask = lookup_.size() - 1;
    const char* name = nameOf(i);
    size_t b = hashName(name) & mask;
    for (; lookup_[b]; b = (b + 1) & mask)
        if (std::strcmp(nameOf(lookup_[b] - 1), name) == 0) return;  // the first of a name wins
    lookup_[b] = i + 1;
}

}  // namespace zelto
