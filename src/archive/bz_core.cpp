/*
 * Wraps one bzip2 stream that compresses or decompresses, one direction at a time. Impl records
 * which init succeeded, so end() calls only the matching End function and only once; each init
 * first ends any open stream, and the destructor ends whatever is still open. Callers set the
 * input and output windows, call compress or decompress, then read the remaining counts to see how
 * far the library got. The totals join bzip2's two 32-bit halves into one 64-bit count.
 */
#include "archive/bz_core.h"

#include <bzlib.h>

#include <cstring>

namespace zelto {

struct BzCore::Impl {
    bz_stream strm;
    // Stays kNone after a failed init, so end() then calls neither End function.
    enum { kNone, kCompressing, kDecompressing } side = kNone;
    // Zeroing leaves bzalloc, bzfree and opaque null, which bzlib takes as its default allocator.
    Impl() { std::memset(&strm, 0, sizeof strm); }
};

BzCore::BzCore() : impl_(new Impl) {}

BzCore::~BzCore() { end(); }

int BzCore::compressInit(int blockSize100k, int verbosity, int workFactor) {
    // Ending first lets one object be reinitialised for either direction without leaking the
    // previous stream.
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
    // Example: hi32 1 and lo32 5 give 4294967301.
    return uint64_t(impl_->strm.total_in_hi32) << 32 | impl_->strm.total_in_lo32;
}

uint64_t BzCore::totalOut() const {
    return uint64_t(impl_->strm.total_out_hi32) << 32 | impl_->strm.total_out_lo32;
}

}  // namespace zelto
