// The archive walker's byte source over the open node of a node store.
#pragma once

#include "archive/archive_source.h"
#include "fvnodes.h"

namespace zelto {

class NodeArchiveSource final : public ArchiveSource {
public:
    NodeArchiveSource(TVNodes* store, const uint64_t* size) : store_(store), size_(size) {}
    uint64_t size() const override { return *size_; }
    bool read(uint64_t offset, uint8_t* dst, size_t n) override {
        if (offset > *size_ || n > *size_ - offset) return false;
        return store_->LseekNode(static_cast<unsigned long>(offset)) == 0 && store_->ReadBlock(dst, n) == 0;
    }

private:
    TVNodes* store_;
    const uint64_t* size_;  // the reader's file size, which a rewrite of the signature changes
};

}  // namespace zelto
