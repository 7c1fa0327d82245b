// Random-access byte source under the archive walker: a file, a node or memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelto {

class ArchiveSource {
public:
    virtual ~ArchiveSource() = default;
    virtual uint64_t size() const = 0;
    // Reads exactly n bytes at offset; false when they are not all there.
    virtual bool read(uint64_t offset, uint8_t* dst, size_t n) = 0;
    // The same, for a caller that goes on reading consecutive bytes up to end: a buffering
    // source may read ahead that far, and no further.
    virtual bool readUpTo(uint64_t offset, uint8_t* dst, size_t n, uint64_t end) {
        (void)end;
        return read(offset, dst, n);
    }
};

// An archive image held in memory (the caller keeps it alive).
class MemoryArchiveSource : public ArchiveSource {
public:
    MemoryArchiveSource(const uint8_t* data, size_t len) : data_(data), len_(data ? len : 0) {}
    uint64_t size() const override { return len_; }
    bool read(uint64_t offset, uint8_t* dst, size_t n) override;

private:
    const uint8_t* data_;
    size_t len_;
};

}  // namespace zelto
