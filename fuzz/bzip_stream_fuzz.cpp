// Any byte string as a stored archive entry (stream head put back by a reading hook) and as
// a complete stream for the one-shot decompressor: every read ends with a code.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bzip_stream.h"

namespace {

// Serves the fuzz input as a file: the first read after each open puts the fixed ten-byte stream
// head before the input bytes, and writes store nothing.
class MemoryReadHook final : public TBZipIOHook {
public:
    MemoryReadHook(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    FILE* BZ2_Hook_fopen(const char*, const char*) override {
        first_ = true;
        pos_ = 0;
        // A non-null token for the stream; the hook's own methods ignore their FILE* argument, so
        // nothing is ever read through it.
        return reinterpret_cast<FILE*>(&placeholder_);
    }
    int BZ2_Hook_fclose(FILE*) override { return 0; }
    size_t BZ2_Hook_fread(void* buf, size_t size, size_t n, FILE*) override {
        uint8_t* out = static_cast<uint8_t*>(buf);
        size_t k = size * n, head = 0;
        if (first_) {
            std::memcpy(out, "BZh91AY&SY", 10);
            head = 10;
            first_ = false;
        }
        // Bounded by the room left in the caller's buffer and the input left. For example, a first
        // read of 5000 bytes over a 3-byte input returns 10 + 3 = 13, and later reads return 0.
        const size_t m = std::min(k - head, size_ - pos_);
        if (m) std::memcpy(out + head, data_ + pos_, m);
        pos_ += m;
        return head + m;
    }
    size_t BZ2_Hook_fwrite(const void*, size_t, size_t, FILE*) override { return 0; }

private:
    const uint8_t* data_;
    size_t size_, pos_ = 0;
    bool first_ = false;
    int placeholder_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryReadHook hook(data, size);
    if (BZFILE* b = BZ2_bzopen(".", "rb", &hook)) {
        std::vector<uint8_t> piece(BZ_STREAM_BUFFER);
        size_t total = 0;
        int n;
        while ((n = BZ2_bzread(b, piece.data(), BZ_STREAM_BUFFER)) > 0 && total < (8u << 20)) total += size_t(n);
        int err = 0;
        BZ2_bzerror(b, &err);
        BZ2_bzclose(b);
    }
    std::vector<uint8_t> copy(data, data + size);
    unsigned char* out = nullptr;
    long outLen = 0;
    // A success must report a length that is not negative.
    if (bzip2_uncompress(copy.data(), long(copy.size()), &out, &outLen) == BZ_OK && outLen < 0) __builtin_trap();
    bzip2_free(&out);
    return 0;
}
