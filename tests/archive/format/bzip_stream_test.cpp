/*
 * Tests the bzip2 stream layer through its I/O hooks, through plain files, and through the
 * one-shot helpers. StoringHook captures what the writer emits minus the 10-byte head.
 * DeliveringHook hands those bytes back with the head in front, so store() and restore()
 * round-trip data the way archive entries are kept. Other tests check the read sizes at the
 * 16384-byte buffer boundary, the codes for cut, corrupt and refused input, parameter and
 * call-order codes, and error names. The last one checks that the one-shot decompressor refuses
 * output beyond its limit.
 */
#include "bzip_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Only the first 10 bytes are used, compared on the first write after an open and copied out on
// the first read; the terminating NUL never takes part.
const char kHead[] = "BZh91AY&SY";

// Stores compressed output without the 10-byte stream head, as archive entries are stored.
class StoringHook final : public TBZipIOHook {
public:
    std::vector<uint8_t> stored;
    // SIZE_MAX means writes never fail; with 100, any write whose payload would take the stored
    // total past 100 bytes returns 0 and appends nothing.
    size_t failAfter = SIZE_MAX;  // bytes accepted before writes start failing
    // Resetting first_ here makes every opened stream have its head checked again; the returned
    // handle is only a non-null address, and the hook's own methods ignore it.
    FILE* BZ2_Hook_fopen(const char*, const char*) override {
        first_ = true;
        return reinterpret_cast<FILE*>(&placeholder_);
    }
    int BZ2_Hook_fclose(FILE*) override { return 0; }
    size_t BZ2_Hook_fread(void*, size_t, size_t, FILE*) override { return 0; }
    // On success the full requested count k is returned, head bytes included, so the caller sees a
    // complete write even though only the payload is kept.
    size_t BZ2_Hook_fwrite(const void* buf, size_t size, size_t n, FILE*) override {
        const size_t k = size * n;
        const uint8_t* p = static_cast<const uint8_t*>(buf);
        size_t m = k;
        if (first_) {
            EXPECT_EQ(std::memcmp(p, kHead, 10), 0);
            p += 10;
            m -= 10;
            first_ = false;
        }
        // Example: with failAfter 100 and nothing stored yet, a first write of 500 bytes leaves
        // 490 payload bytes, 490 > 100, so it returns 0.
        if (stored.size() + m > failAfter) return 0;
        stored.insert(stored.end(), p, p + m);
        return k;
    }

private:
    bool first_ = false;
    int placeholder_ = 0;
};

// Delivers the stream head, then exactly the stored bytes.
class DeliveringHook final : public TBZipIOHook {
public:
    // Only a reference is kept, so the vector passed in must outlive the hook.
    explicit DeliveringHook(const std::vector<uint8_t>& stored) : stored_(stored) {}
    // Every call is recorded, including the final call that returns 0, and each size counts the 10
    // head bytes when the head was sent.
    std::vector<size_t> reads;  // sizes returned
    FILE* BZ2_Hook_fopen(const char*, const char*) override {
        first_ = true;
        delivered_ = 0;
        return reinterpret_cast<FILE*>(&placeholder_);
    }
    int BZ2_Hook_fclose(FILE*) override { return 0; }
    // Example with k = 16384 and 16375 stored bytes: the first call returns 10 + 16374 = 16384,
    // the next returns 1, then 0.
    size_t BZ2_Hook_fread(void* buf, size_t size, size_t n, FILE*) override {
        const size_t k = size * n, left = stored_.size() - delivered_;
        uint8_t* out = static_cast<uint8_t*>(buf);
        size_t head = 0;
        if (first_) {
            std::memcpy(out, kHead, 10);
            head = 10;
            first_ = false;
        }
        // The payload is capped both by the room left after the head and by what remains
        // undelivered, so delivered_ never passes stored_.size().
        const size_t m = std::min(k - head, left);
        if (m) std::memcpy(out + head, stored_.data() + delivered_, m);
        delivered_ += m;
        reads.push_back(m + head);
        return m + head;
    }
    size_t BZ2_Hook_fwrite(const void*, size_t, size_t, FILE*) override { return 0; }

private:
    const std::vector<uint8_t>& stored_;
    bool first_ = false;
    size_t delivered_ = 0;
    int placeholder_ = 0;
};

// Each seed gives the same bytes on every run, so a failing size can be reproduced; the bytes are
// close to incompressible.
std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Feeds src in BZ_STREAM_BUFFER pieces, expects each write to take the whole piece, and returns
// the stored bytes only after the close has flushed the compressor.
std::vector<uint8_t> store(const std::vector<uint8_t>& src) {
    StoringHook hook;
    BZFILE* b = BZ2_bzopen(".", "wb", &hook);
    EXPECT_NE(b, nullptr);
    for (size_t pos = 0; pos < src.size(); pos += BZ_STREAM_BUFFER) {
        // The last piece is the remainder; it fits an int because it never exceeds
        // BZ_STREAM_BUFFER.
        const int n = int(std::min<size_t>(BZ_STREAM_BUFFER, src.size() - pos));
        EXPECT_EQ(BZ2_bzwrite(b, const_cast<uint8_t*>(src.data() + pos), n), n);
    }
    BZ2_bzclose(b);
    return hook.stored;
}

// Reads a stored entry back as the archive reader does: 16384 bytes at a time until 0.
int restore(const std::vector<uint8_t>& stored, std::vector<uint8_t>& out, DeliveringHook* seen = nullptr) {
    DeliveringHook local(stored);
    // Passing seen lets a test inspect the hook's read sizes afterwards; otherwise a local hook
    // serves the call.
    DeliveringHook& hook = seen ? *seen : local;
    BZFILE* b = BZ2_bzopen(".", "rb", &hook);
    // -100 marks a failed open, apart from the bzip2 codes the tests compare against.
    if (!b) return -100;
    std::vector<uint8_t> piece(BZ_STREAM_BUFFER);
    int n;
    while ((n = BZ2_bzread(b, piece.data(), BZ_STREAM_BUFFER)) > 0) out.insert(out.end(), piece.begin(), piece.begin() + n);
    int err = 0;
    // The error code is fetched only after a negative read; a clean end of stream leaves err at 0.
    if (n < 0) BZ2_bzerror(b, &err);
    BZ2_bzclose(b);
    return err;
}

TEST(BzipStream, RoundTripThroughArchiveHooks) {
    // The sizes cover a single byte, exactly one buffer, and inputs spanning many buffers; each
    // size also serves as its seed.
    for (size_t size : {size_t(1), size_t(20), size_t(16384), size_t(100000), size_t(1000000)}) {
        const auto src = random_bytes(size, unsigned(size));
        const auto stored = store(src);
        ASSERT_FALSE(stored.empty());
        std::vector<uint8_t> back;
        EXPECT_EQ(restore(stored, back), 0) << size;
        EXPECT_EQ(back, src) << size;
    }
}

// The stored bytes plus the head are exactly a bzip2 stream.
TEST(BzipStream, StoredBytesAreTheStreamWithoutItsHead) {
    std::string text(5000, 'a');
    const auto stored = store(std::vector<uint8_t>(text.begin(), text.end()));
    // Putting the head back in front turns the stored bytes into a complete stream for the
    // one-shot decoder.
    std::vector<uint8_t> whole(kHead, kHead + 10);
    whole.insert(whole.end(), stored.begin(), stored.end());
    unsigned char* out = nullptr;
    long outLen = 0;
    ASSERT_EQ(bzip2_uncompress(whole.data(), long(whole.size()), &out, &outLen), BZ_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(outLen)), text);
    bzip2_free(&out);
    // bzip2_free also clears the caller's pointer.
    EXPECT_EQ(out, nullptr);
}

// How the reader hook is asked: the head and up to 16374 stored bytes in the first read.
TEST(BzipStream, ReadSizesAtTheBufferBoundary) {
    // Incompressible data gives stored streams of chosen sizes only approximately, so the
    // hook's delivery is checked on its own with exact sizes.
    for (size_t storedSize : {size_t(16374), size_t(16375), size_t(100)}) {
        // The byte value does not matter, only the sizes: 16374 fits beside the head in one
        // 16384-byte read, 16375 spills one byte into a second read, and 100 is small.
        std::vector<uint8_t> stored(storedSize, 0x55);
        DeliveringHook hook(stored);
        // The hook is driven directly here, without the stream layer.
        FILE* f = hook.BZ2_Hook_fopen(".", "rb");
        std::vector<uint8_t> buf(BZ_STREAM_BUFFER);
        std::vector<size_t> got;
        size_t n;
        while ((n = hook.BZ2_Hook_fread(buf.data(), 1, BZ_STREAM_BUFFER, f)) != 0) got.push_back(n);
        if (storedSize <= 16374)
            EXPECT_EQ(got, std::vector<size_t>{storedSize + 10});
        else
            EXPECT_EQ(got, (std::vector<size_t>{BZ_STREAM_BUFFER, storedSize - 16374}));
    }
    // Through the stream layer, a stream of at most 16374 stored bytes comes in one read and
    // the next read of the hook answers 0.
    const auto stored = store(random_bytes(3000, 5));
    // Needed so the whole stream plus head fits in the first read.
    ASSERT_LE(stored.size(), 16374u);
    DeliveringHook hook(stored);
    std::vector<uint8_t> back;
    EXPECT_EQ(restore(stored, back, &hook), 0);
    ASSERT_GE(hook.reads.size(), 1u);
    // The stream layer's first fread receives the head and every stored byte at once.
    EXPECT_EQ(hook.reads[0], stored.size() + 10);
}

TEST(BzipStream, CutStreamFailsWithUnexpectedEof) {
    const auto stored = store(random_bytes(50000, 9));
    // Dropping the last 100 bytes makes the decoder run out of input before the end-of-stream
    // marker.
    std::vector<uint8_t> cut(stored.begin(), stored.end() - 100);
    std::vector<uint8_t> back;
    EXPECT_EQ(restore(cut, back), BZ_UNEXPECTED_EOF);
}

TEST(BzipStream, CorruptStreamFailsWithDataError) {
    auto stored = store(random_bytes(50000, 9));
    // Both codes are accepted, since the flipped bit may land in block data or in a field the
    // decoder checks as a marker.
    stored[stored.size() / 2] ^= 0x10;
    std::vector<uint8_t> back;
    const int err = restore(stored, back);
    EXPECT_TRUE(err == BZ_DATA_ERROR || err == BZ_DATA_ERROR_MAGIC) << err;
}

TEST(BzipStream, ShortHookWriteIsAnIoError) {
    StoringHook hook;
    // 2,000,000 random bytes make the compressed output pass 100 stored bytes, either during the
    // writes or at the final close.
    hook.failAfter = 100;
    BZFILE* b = BZ2_bzopen(".", "wb", &hook);
    ASSERT_NE(b, nullptr);
    const auto src = random_bytes(2000000, 3);
    int err = BZ_OK;
    for (size_t pos = 0; pos < src.size() && err == BZ_OK; pos += BZ_STREAM_BUFFER)
        BZ2_bzWrite(&err, b, const_cast<uint8_t*>(src.data() + pos), BZ_STREAM_BUFFER);
    // If every write only buffered, the failing hook write must surface at the flushing close.
    if (err == BZ_OK) {
        unsigned in = 0, out = 0;
        BZ2_bzWriteClose(&err, b, 0, &in, &out);
    }
    EXPECT_EQ(err, BZ_IO_ERROR);
    BZ2_bzWriteClose(&err, b, 1, nullptr, nullptr);  // the record stays for an abandoning close
    EXPECT_EQ(err, BZ_OK);
}

TEST(BzipStream, ParameterAndSequenceCodes) {
    StoringHook hook;
    // A fake non-null handle made from the hook's address; these calls fail or only use the hook,
    // so it is never read as a real file.
    FILE* f = reinterpret_cast<FILE*>(&hook);
    int err = 0;
    struct Open { int block, verbosity, work; };
    // Each case puts one value outside the ranges libbzip2 accepts: block 1–9, verbosity 0–4, work
    // factor 0–250.
    for (Open o : {Open{0, 0, 30}, Open{10, 0, 30}, Open{9, 5, 30}, Open{9, -1, 30}, Open{9, 0, 251}, Open{9, 0, -1}}) {
        EXPECT_EQ(BZ2_bzWriteOpen(&err, f, o.block, o.verbosity, o.work, &hook), nullptr);
        EXPECT_EQ(err, BZ_PARAM_ERROR);
    }
    EXPECT_EQ(BZ2_bzWriteOpen(&err, nullptr, 9, 0, 30, &hook), nullptr);
    EXPECT_EQ(err, BZ_PARAM_ERROR);
    char unused[4];
    // Each read open breaks one rule: a small flag of 2, a null unused buffer with a nonzero
    // length, and an unused length above BZ_STREAM_BUFFER.
    EXPECT_EQ(BZ2_bzReadOpen(&err, f, 0, 2, nullptr, 0, &hook), nullptr);
    EXPECT_EQ(err, BZ_PARAM_ERROR);
    EXPECT_EQ(BZ2_bzReadOpen(&err, f, 0, 0, nullptr, 3, &hook), nullptr);
    EXPECT_EQ(err, BZ_PARAM_ERROR);
    EXPECT_EQ(BZ2_bzReadOpen(&err, f, 0, 0, unused, BZ_STREAM_BUFFER + 1, &hook), nullptr);
    EXPECT_EQ(err, BZ_PARAM_ERROR);

    // A work factor of 0 is accepted.
    BZFILE* w = BZ2_bzWriteOpen(&err, f, 9, 0, 0, &hook);
    ASSERT_NE(w, nullptr);
    char byte = 'x';
    // A handle opened for writing rejects read calls with BZ_SEQUENCE_ERROR, and its read-close
    // does the same.
    EXPECT_EQ(BZ2_bzRead(&err, w, &byte, 1), 0);
    EXPECT_EQ(err, BZ_SEQUENCE_ERROR);
    BZ2_bzReadClose(&err, w);
    EXPECT_EQ(err, BZ_SEQUENCE_ERROR);
    // A negative length is a parameter error, while a zero-length write succeeds and writes
    // nothing.
    BZ2_bzWrite(&err, w, &byte, -1);
    EXPECT_EQ(err, BZ_PARAM_ERROR);
    BZ2_bzWrite(&err, w, &byte, 0);
    EXPECT_EQ(err, BZ_OK);
    BZ2_bzWriteClose(&err, w, 1, nullptr, nullptr);
    EXPECT_EQ(err, BZ_OK);

    // Closing a null write handle reports BZ_OK, and flushing a null handle returns 0.
    BZ2_bzWriteClose(&err, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(err, BZ_OK);
    EXPECT_EQ(BZ2_bzflush(nullptr), 0);
}

TEST(BzipStream, ErrorNames) {
    const auto stored = store(random_bytes(100, 1));
    DeliveringHook hook(stored);
    BZFILE* b = BZ2_bzopen(".", "rb", &hook);
    ASSERT_NE(b, nullptr);
    std::vector<uint8_t> buf(BZ_STREAM_BUFFER);
    // The whole 100-byte payload arrives in one read, since the stream fits in the first delivery.
    EXPECT_EQ(BZ2_bzread(b, buf.data(), BZ_STREAM_BUFFER), 100);
    int err = 99;
    EXPECT_STREQ(BZ2_bzerror(b, &err), "OK");  // stream end (4) reads as OK
    EXPECT_EQ(err, 0);
    // Once the stream has ended, further reads return 0.
    EXPECT_EQ(BZ2_bzread(b, buf.data(), BZ_STREAM_BUFFER), 0);
    void* unused = nullptr;
    int nUnused = -1;
    // No bytes are left unused, because the hook delivered exactly the stream and nothing after
    // it.
    BZ2_bzReadGetUnused(&err, b, &unused, &nUnused);
    EXPECT_EQ(err, BZ_OK);
    EXPECT_EQ(nUnused, 0);
    BZ2_bzclose(b);
}

TEST(BzipStream, StdioFiles) {
    // mkstemp creates a unique empty file; its descriptor is closed at once because BZ2_bzopen
    // reopens the file by path.
    char path[] = "/tmp/zelto-bz-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string text = "plain stdio stream\n";
    // A null hook makes BZ2_bzopen use the named file itself; the 9 in the mode string sets the
    // level.
    BZFILE* w = BZ2_bzopen(path, "w9", nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(BZ2_bzwrite(w, text.data(), int(text.size())), int(text.size()));
    BZ2_bzclose(w);
    BZFILE* r = BZ2_bzopen(path, "r", nullptr);
    ASSERT_NE(r, nullptr);
    char buf[100];
    EXPECT_EQ(BZ2_bzread(r, buf, sizeof buf), int(text.size()));
    EXPECT_EQ(std::string(buf, text.size()), text);
    BZ2_bzclose(r);
    unlink(path);
}

TEST(BzipOneShot, RoundTripAndLimits) {
    const auto src = random_bytes(300000, 11);
    unsigned char* packed = nullptr;
    long packedLen = 0;
    ASSERT_EQ(bzip2_compress(const_cast<uint8_t*>(src.data()), long(src.size()), &packed, &packedLen, 9), BZ_OK);
    // The one-shot output keeps the full stream head, with the level digit 9 in its fourth byte.
    EXPECT_EQ(std::memcmp(packed, "BZh9", 4), 0);
    unsigned char* back = nullptr;
    long backLen = 0;
    ASSERT_EQ(bzip2_uncompress(packed, packedLen, &back, &backLen), BZ_OK);
    EXPECT_EQ(std::vector<uint8_t>(back, back + backLen), src);
    bzip2_free(&back);

    // A truncated stream ends with a code instead of looping for more input.
    EXPECT_EQ(bzip2_uncompress(packed, packedLen / 2, &back, &backLen), BZ_UNEXPECTED_EOF);
    // A failed decompression leaves the output pointer null, so there is nothing to free.
    EXPECT_EQ(back, nullptr);
    bzip2_free(&packed);

    // Empty input compresses to an empty stream.
    ASSERT_EQ(bzip2_compress(nullptr, 0, &packed, &packedLen, 9), BZ_OK);
    ASSERT_EQ(bzip2_uncompress(packed, packedLen, &back, &backLen), BZ_OK);
    EXPECT_EQ(backLen, 0);
    bzip2_free(&back);
    bzip2_free(&packed);

    // Level 10 lies outside 1–9 and is refused; a null input with a nonzero length is refused as
    // well.
    EXPECT_EQ(bzip2_compress(const_cast<uint8_t*>(src.data()), long(src.size()), &packed, &packedLen, 10), BZ_PARAM_ERROR);
    EXPECT_EQ(bzip2_uncompress(nullptr, 5, &back, &backLen), BZ_PARAM_ERROR);
    unsigned char junk[] = "not a bzip2 stream";
    // sizeof includes the terminating NUL, and the bytes fail the stream's magic check.
    EXPECT_EQ(bzip2_uncompress(junk, sizeof junk, &back, &backLen), BZ_DATA_ERROR_MAGIC);
}

TEST(BzipOneShot, ExpansionBeyondTheLimitIsRefused) {
    // Zeros compress to very little, but they expand to one byte past BZ_UNCOMPRESS_LIMIT, which
    // the decompressor must refuse.
    std::vector<uint8_t> zeros(BZ_UNCOMPRESS_LIMIT + 1, 0);
    unsigned char* packed = nullptr;
    long packedLen = 0;
    ASSERT_EQ(bzip2_compress(zeros.data(), long(zeros.size()), &packed, &packedLen, 9), BZ_OK);
    // Frees the large input before decompressing.
    zeros = {};
    unsigned char* back = nullptr;
    // Starting at -1 shows that the refusal resets the length to 0.
    long backLen = -1;
    EXPECT_EQ(bzip2_uncompress(packed, packedLen, &back, &backLen), BZ_MEM_ERROR);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(backLen, 0);
    bzip2_free(&packed);
}

}  // namespace
