#include "archive/stream/bz_core.h"

#include <bzlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zelto {

namespace {

// The compressor and decompressor ask for a few large blocks of the same sizes for every
// stream (about 7.6 MB at block size 9 to compress, 3.7 MB to decompress). With one stream
// per archive entry, fresh blocks would be mapped and faulted in page by page for every
// entry; instead the blocks a stream frees are kept for the next stream of the same thread,
// up to kSlots of them, and released when the thread ends.
class BlockCache {
public:
    ~BlockCache() {
        for (int i = 0; i < count_; ++i) std::free(slots_[i].head);
    }

    void* take(size_t items, size_t size) {
        if (size && items > (SIZE_MAX - kHead) / size) return nullptr;
        const size_t n = items * size;
        for (int i = 0; i < count_; ++i) {
            if (slots_[i].size != n) continue;
            unsigned char* head = slots_[i].head;
            slots_[i] = slots_[--count_];
            return head + kHead;
        }
        auto* head = static_cast<unsigned char*>(std::malloc(n + kHead));
        if (!head) return nullptr;
        std::memcpy(head, &n, sizeof n);
        return head + kHead;
    }

    void give(void* p) {
        if (!p) return;
        unsigned char* head = static_cast<unsigned char*>(p) - kHead;
        size_t n;
        std::memcpy(&n, head, sizeof n);
        if (count_ == kSlots) {  // the oldest goes
            std::free(slots_[0].head);
            for (int i = 1; i < count_; ++i) slots_[i - 1] = slots_[i];
            --count_;
        }
        slots_[count_++] = {head, n};
    }

private:
    static constexpr size_t kHead = 16;  // the block's size, keeping malloc's alignment
    static constexpr int kSlots = 8;     // the blocks of one compressor and one decompressor
    struct Slot {
        unsigned char* head;
        size_t size;
    };
    Slot slots_[kSlots] = {};
    int count_ = 0;
};

BlockCache& block_cache() {
    thread_local BlockCache cache;
    return cache;
}

void* cached_alloc(void*, int items, int size) {
    if (items < 0 || size < 0) return nullptr;
    return block_cache().take(static_cast<size_t>(items), static_cast<size_t>(size));
}

void cached_free(void*, void* p) { block_cache().give(p); }

}  // namespace

struct BzCore::Impl {
    bz_stream strm;
    enum { kNone, kCompressing, kDecompressing } side = kNone;
    Impl() {
        std::memset(&strm, 0, sizeof strm);
        strm.bzalloc = cached_alloc;
        strm.bzfree = cached_free;
    }
};

BzCore::BzCore() : impl_(new Impl) {}

BzCore::~BzCore() { end(); }

int BzCore::compressInit(int blockSize100k, int verbosity, int workFactor) {
    end();
    const int rc = BZ2_bzCompressInit(&impl_->strm, blockSize100k, verbosity, workFactor);
    if (rc == BZ_OK) impl_->side = Impl::kCompressing;
    return rc;
}

int BzCore::compress(Action action) { return BZ2_bzCompress(&impl_->strm, action); }

int BzCore::decompressInit(int verbosity, int small) {
    end();
    const int rc = BZ2_bzDecompressInit(&impl_->strm, verbosity, small);
    if (rc == BZ_OK) impl_->side = Impl::kDecompressing;
    return rc;
}

int BzCore::decompress() { return BZ2_bzDecompress(&impl_->strm); }

void BzCore::end() {
    if (impl_->side == Impl::kCompressing) BZ2_bzCompressEnd(&impl_->strm);
    if (impl_->side == Impl::kDecompressing) BZ2_bzDecompressEnd(&impl_->strm);
    impl_->side = Impl::kNone;
}

void BzCore::setInput(const uint8_t* p, unsigned n) {
    // The core never writes through next_in; its type is merely not const.
    impl_->strm.next_in = const_cast<char*>(reinterpret_cast<const char*>(p));
    impl_->strm.avail_in = n;
}

void BzCore::setOutput(uint8_t* p, unsigned n) {
    impl_->strm.next_out = reinterpret_cast<char*>(p);
    impl_->strm.avail_out = n;
}

unsigned BzCore::availIn() const { return impl_->strm.avail_in; }
const uint8_t* BzCore::nextIn() const { return reinterpret_cast<const uint8_t*>(impl_->strm.next_in); }
unsigned BzCore::availOut() const { return impl_->strm.avail_out; }

uint64_t BzCore::totalIn() const {
    return uint64_t(impl_->strm.total_in_hi32) << 32 | impl_->strm.total_in_lo32;
}

uint64_t BzCore::totalOut() const {
    return uint64_t(impl_->strm.total_out_hi32) << 32 | impl_->strm.total_out_lo32;
}

}  // namespace zelto
