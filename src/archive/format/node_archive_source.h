// The archive walker's byte source over the open node of a node store. Reads go through a
// window of consecutive file bytes, so that a walk over many small entries costs one store
// read per window instead of one per header field.
#pragma once

#include <memory>

#include "archive/format/archive_source.h"
#include "fvnodes.h"

namespace zelto {

class NodeArchiveSource final : public ArchiveSource {
public:
    // store and size are the reader's own fields, read at every call: the reader's file size
    // changes when the signature is rewritten.
    NodeArchiveSource(TFVNodes* const& store, const uint64_t& size) : store_(store), size_(size) {}
    uint64_t size() const override { return size_; }
    // Header reads fill the window with the next kWindow bytes of the file.
    bool read(uint64_t offset, uint8_t* dst, size_t n) override { return readUpTo(offset, dst, n, offset + kWindow); }
    bool readUpTo(uint64_t offset, uint8_t* dst, size_t n, uint64_t end) override;
    // Forgets the window: the file was written or another file opened.
    void drop() { windowLen_ = 0; }

    static constexpr size_t kWindow = 65536;

private:
    bool readDirect(uint64_t offset, uint8_t* dst, size_t n);

    TFVNodes* const& store_;
    const uint64_t& size_;
    std::unique_ptr<uint8_t[]> window_;
    uint64_t windowAt_ = 0;
    size_t windowLen_ = 0;
};

}  // namespace zelto
