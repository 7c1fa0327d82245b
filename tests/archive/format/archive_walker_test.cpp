/*
 * Exercises the archive checker and walker on images built in memory. The checker returns the
 * first format error code and a summary with counts and the reference, the walker steps through
 * the entries one at a time, and arch_hash_stored feeds stored bytes to a hash sink. Most tests
 * build a valid image and damage one thing. When the damage sits behind a header CRC, the test
 * reseals that header, so that the check reaches the rule under test instead of stopping at the
 * CRC.
 */
#include "archive/format/archive_walker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "support/archive/archive_image.h"

using zelto::ArchiveCheckResult;
using zelto::ArchiveEntry;
using zelto::ArchiveWalker;
using zelto::MemoryArchiveSource;
using zelto::test::ArchiveImage;

namespace {

// Wraps the vector in a memory source for arch_check; out may be null when only the return code
// matters.
int check(const std::vector<uint8_t>& file, ArchiveCheckResult* out = nullptr) {
    MemoryArchiveSource src(file.data(), file.size());
    return zelto::arch_check(src, out);
}

// Rewrites the header of entry i after changing it, keeping its CRC right, so that a test
// can reach the checks behind the header CRC.
void patch_file_header(std::vector<uint8_t>& file, size_t at, const std::function<void(FILEHEADER&)>& change) {
    FILEHEADER h;
    arch_file_decode(file.data() + at, &h);
    change(h);
    arch_file_seal(&h);
    arch_file_encode(&h, file.data() + at);
}

// Does for the main header at offset 0 what patch_file_header does for a file header, so announced
// lengths and sizes can change while the main CRC stays valid.
void patch_main(std::vector<uint8_t>& file, const std::function<void(MAINHEADER&)>& change) {
    MAINHEADER h;
    arch_main_decode(file.data(), &h);
    change(h);
    arch_main_seal(&h);
    arch_main_encode(&h, file.data());
}

// An archive with a comment, a directory, a compressed-looking entry, an empty file and
// both CMS entries.
struct Sample {
    // Both type bits are set, so the image carries an envelope and a signature, and the walk
    // reaches them after the ordinary entries.
    ArchiveImage image{ARCH_TYPE_ENVELOPED | ARCH_TYPE_SIGNED};
    size_t dir, data, empty;
    Sample() {
        image.setComment("memo");
        dir = image.addDir("docs");
        // The third argument is the original size recorded in the header, 50000, while 40000 bytes
        // are stored.
        data = image.addFile("docs/a.txt", std::vector<uint8_t>(40000, 0x33), 50000);
        empty = image.addFile("empty.txt", {});
        image.setEnvelope(std::vector<uint8_t>(300, 0xE0));
        image.setSignature(std::vector<uint8_t>(200, 0x51));
    }
};

TEST(ArchiveCheck, EmptyArchiveIs48Bytes) {
    ArchiveImage image;
    const auto file = image.bytes();
    ASSERT_EQ(file.size(), 48u);
    ArchiveCheckResult r;
    EXPECT_EQ(check(file, &r), 0);
    EXPECT_EQ(r.dirEntries + r.fileEntries, 0u);
    // The reference of no digests: zero-chaining SHA-1 of nothing.
    EXPECT_STREQ(r.reference, image.expectedReference().c_str());
    // The literal pins the empty archive's reference independently of ArchiveImage's own
    // computation.
    EXPECT_STREQ(r.reference, "1ZYSUGXMWCY7SMU63F8GY9X58S851P8D");
}

TEST(ArchiveCheck, FullArchiveLayout) {
    Sample s;
    const auto file = s.image.bytes();
    ArchiveCheckResult r;
    ASSERT_EQ(check(file, &r), 0);
    EXPECT_EQ(r.main.fileCount, 4u);  // two files and the two CMS entries
    EXPECT_EQ(r.main.dirCount, 1u);
    EXPECT_EQ(r.dirEntries, 1u);
    EXPECT_EQ(r.fileEntries, 2u);
    EXPECT_STREQ(r.reference, s.image.expectedReference().c_str());

    // The envelope starts E + G + 79 bytes before the end, the signature G bytes before it.
    uint64_t env = 0, sign = 0;
    ASSERT_EQ(arch_envelope_offset(file.size(), 300, 200, &env), 0);
    ASSERT_EQ(arch_signature_offset(file.size(), 200, &sign), 0);
    EXPECT_EQ(env, file.size() - 300 - 200 - 79);
    // The computed envelope offset lands on a 0xE0 fill byte, and the 15 bytes just before the
    // signature hold its entry name.
    EXPECT_EQ(file[env], 0xE0);
    EXPECT_EQ(std::string(file.begin() + sign - 15, file.begin() + sign), ARCH_SIGNATURE_NAME);

    // A directory entry is its header and name only; an empty file has no data and zero digest.
    MemoryArchiveSource src(file.data(), file.size());
    ArchiveWalker w(src);
    ASSERT_EQ(w.start(), 0);
    EXPECT_EQ(std::string(w.comment().begin(), w.comment().end()), "memo");
    ArchiveEntry e;
    bool done = false;
    ASSERT_EQ(w.next(e, done), 0);
    EXPECT_TRUE(e.isDir);
    EXPECT_STREQ(e.name, "docs");
    ASSERT_EQ(w.next(e, done), 0);
    EXPECT_EQ(e.headerOffset, s.image.headerOffset(s.data));
    // A 48-byte main header, the 4-byte memo, a 24-byte directory header and the 4-byte name docs
    // put this file header at offset 80.
    EXPECT_EQ(e.headerOffset, 48u + 4 + 24 + 4);
    EXPECT_EQ(e.file.originalSize, 50000u);
    ASSERT_EQ(w.next(e, done), 0);
    EXPECT_STREQ(e.name, "empty.txt");
    EXPECT_EQ(e.file.storedSize, 0u);
    EXPECT_EQ(e.file.compression, 0);
    EXPECT_EQ(std::vector<uint8_t>(e.file.digest, e.file.digest + 20), std::vector<uint8_t>(20, 0));
    ASSERT_EQ(w.next(e, done), 0);
    EXPECT_EQ(e.file.type, ARCH_ENTRY_ENVELOPE);
    EXPECT_EQ(e.file.mode, ARCH_CMS_MODE);
    ASSERT_EQ(w.next(e, done), 0);
    EXPECT_EQ(e.file.type, ARCH_ENTRY_SIGNATURE);
    // The call after the signature still returns 0 and only sets done, so callers must test done
    // to stop, not the code.
    ASSERT_EQ(w.next(e, done), 0);
    EXPECT_TRUE(done);
}

// The declared header sizes and version are changed and resealed, yet the check passes, so the
// walk does not take its layout from these fields.
TEST(ArchiveCheck, OtherHeaderSizesAndVersionStillRead) {
    Sample s;
    auto file = s.image.bytes();
    patch_main(file, [](MAINHEADER& h) {
        h.mainHeaderSize = 50;
        h.dirHeaderSize = 30;
        h.fileHeaderSize = 70;
        h.version = 7;
    });
    EXPECT_EQ(check(file), 0);
}

// Every code of the format, each from one precise corruption of a valid file.
TEST(ArchiveCheck, EveryFormatCode) {
    Sample s;
    const auto good = s.image.bytes();
    const size_t dirAt = s.image.headerOffset(s.dir), fileAt = s.image.headerOffset(s.data);
    const size_t dataAt = s.image.dataOffset(s.data);
    // With a 300-byte envelope and a 200-byte signature, the envelope data ends 79 + 200 bytes
    // before the end of the file.
    const size_t envAt = good.size() - 200 - 79 - 300, signAt = good.size() - 200;

    struct Case { const char* what; int code; std::function<void(std::vector<uint8_t>&)> corrupt; };
    // Byte 16 lies inside the main header, byte 48 is the first memo byte, dirAt + 24 the first
    // byte of the directory name, fileAt + 64 + 3 the fourth byte of the file name, and dataAt +
    // 39999 the last stored byte. A memo length far past the end is reported as a memo CRC error,
    // and a cut inside a file header as a file header CRC error.
    const Case cases[] = {
        {"magic", ARCH_ERR_MAGIC, [](auto& f) { f[0] = 't'; }},
        {"shorter than a main header", ARCH_ERR_MAGIC, [](auto& f) { f.resize(47); }},
        {"main header CRC", ARCH_ERR_MAIN_CRC, [](auto& f) { f[16] ^= 1; }},
        {"unfinished file", ARCH_ERR_MAIN_CRC, [](auto& f) { std::memset(f.data() + 4, 0, 4); }},
        {"comment byte", ARCH_ERR_MEMO_CRC, [](auto& f) { f[48] ^= 1; }},
        {"comment longer than the file", ARCH_ERR_MEMO_CRC,
         [](auto& f) { patch_main(f, [](MAINHEADER& h) { h.memoLen = 0xFFFFFFF0u; }); }},
        {"dir header CRC", ARCH_ERR_DIR_CRC, [&](auto& f) { f[dirAt + 12] ^= 1; }},
        {"dir name length 0", ARCH_ERR_DIR_NAME_SIZE,
         [&](auto& f) {
             // Resealing keeps the directory CRC valid, so the failure comes from the name length
             // rule; both 0 and 256 are refused.
             DIRHEADER h;
             arch_dir_decode(f.data() + dirAt, &h);
             h.nameLen = 0;
             arch_dir_seal(&h);
             arch_dir_encode(&h, f.data() + dirAt);
         }},
        {"dir name length 256", ARCH_ERR_DIR_NAME_SIZE,
         [&](auto& f) {
             DIRHEADER h;
             arch_dir_decode(f.data() + dirAt, &h);
             h.nameLen = 256;
             arch_dir_seal(&h);
             arch_dir_encode(&h, f.data() + dirAt);
         }},
        {"dir name", ARCH_ERR_DIR_NAME_CRC, [&](auto& f) { f[dirAt + 24] ^= 1; }},
        {"file header CRC", ARCH_ERR_FILE_CRC, [&](auto& f) { f[fileAt + 30] ^= 1; }},
        {"file header cut short", ARCH_ERR_FILE_CRC, [&](auto& f) { f.resize(fileAt + 40); }},
        {"file name length 0", ARCH_ERR_FILE_NAME_SIZE,
         [&](auto& f) { patch_file_header(f, fileAt, [](FILEHEADER& h) { h.nameLen = 0; }); }},
        {"file name length 300", ARCH_ERR_FILE_NAME_SIZE,
         [&](auto& f) { patch_file_header(f, fileAt, [](FILEHEADER& h) { h.nameLen = 300; }); }},
        {"file name", ARCH_ERR_FILE_NAME_CRC, [&](auto& f) { f[fileAt + 64 + 3] ^= 1; }},
        {"stored byte", ARCH_ERR_DATA_CRC, [&](auto& f) { f[dataAt + 39999] ^= 1; }},
        {"data running into the CMS entries", ARCH_ERR_RANGE,
         [&](auto& f) { patch_file_header(f, fileAt, [](FILEHEADER& h) { h.storedSize += 300 + 79 + 10; }); }},
        {"stored size past the end", ARCH_ERR_RANGE,
         [&](auto& f) { patch_file_header(f, fileAt, [](FILEHEADER& h) { h.storedSize = 0xFFFFFFFFu; }); }},
        {"envelope byte", ARCH_ERR_BAD_ENVELOPE, [&](auto& f) { f[envAt + 10] ^= 1; }},
        {"envelope length beyond the file (caught by the data entry's range rule)", ARCH_ERR_RANGE,
         [](auto& f) { patch_main(f, [](MAINHEADER& h) { h.envLen = 0xFFFFFF00u; }); }},
        {"signature byte", ARCH_ERR_BAD_SIGNATURE, [&](auto& f) { f[signAt + 199] ^= 1; }},
    };
    // Each case damages a fresh copy of the good image, so no corruption carries into the next
    // case.
    for (const Case& c : cases) {
        auto file = good;
        c.corrupt(file);
        EXPECT_EQ(check(file), c.code) << c.what;
    }
}

TEST(ArchiveCheck, CmsEntryAnnouncedButMissingIsNotAnError) {
    ArchiveImage image(ARCH_TYPE_SIGNED);
    image.addDir("d");
    image.addFile("empty", {});
    auto file = image.bytes();
    // Announce a signature that the walk does not find: the length alone is not checked.
    patch_main(file, [](MAINHEADER& h) { h.signLen = 3; });
    EXPECT_EQ(check(file), 0);
}

TEST(ArchiveCheck, EnvelopeThatCannotFitIsRefused) {
    ArchiveImage image(ARCH_TYPE_ENVELOPED);
    image.setEnvelope(std::vector<uint8_t>(10, 0xE0));
    auto file = image.bytes();
    ASSERT_EQ(check(file), 0);
    patch_main(file, [](MAINHEADER& h) { h.envLen = 0xFFFFFF00u; });
    // No data entry comes before the envelope, so no range rule fires first and the oversized
    // length surfaces as a bad envelope; in Sample the same patch gives a range error.
    EXPECT_EQ(check(file), ARCH_ERR_BAD_ENVELOPE);
}

// Collects what the archive hash would be computed over.
struct CollectSink : zelto::ArchiveHashSink {
    std::vector<uint8_t> bytes;
    // Below 0 the sink never fails; otherwise update returns 163 once failAfter bytes are
    // collected, so 0 fails the very first call.
    int failAfter = -1;
    int update(const uint8_t* p, size_t n) override {
        if (failAfter >= 0 && bytes.size() >= size_t(failAfter)) return 163;
        bytes.insert(bytes.end(), p, p + n);
        return 0;
    }
};

TEST(ArchiveHash, CoversTypeOneStoredBytesInFileOrder) {
    ArchiveImage image(ARCH_TYPE_SIGNED);
    image.addFile("one", std::vector<uint8_t>(20000, 1));
    image.addDir("d");
    image.addFile("empty", {});
    image.addFile("two", {2, 2, 2});
    image.setSignature({9, 9, 9, 9});
    const auto file = image.bytes();
    MemoryArchiveSource src(file.data(), file.size());

    CollectSink sink;
    // Only the stored bytes of data entries reach the sink, in file order: the directory and the
    // empty file add nothing, and the signature's four 9 bytes are absent.
    ASSERT_EQ(zelto::arch_hash_stored(src, sink), 0);
    std::vector<uint8_t> want(20000, 1);
    want.insert(want.end(), {2, 2, 2});
    EXPECT_EQ(sink.bytes, want);

    CollectSink failing;
    failing.failAfter = 0;
    // The sink's own error code comes back unchanged from arch_hash_stored.
    EXPECT_EQ(zelto::arch_hash_stored(src, failing), 163);
}

TEST(ArchiveCheck, ArbitraryTruncationFailsCleanly) {
    Sample s;
    const auto good = s.image.bytes();
    // The cut lengths are 0, 7, 14 and so on, up to just under the full size, and each must give a
    // nonzero code wherever the cut lands.
    for (size_t n = 0; n < good.size(); n += 7) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + n);
        EXPECT_NE(check(cut), 0) << "cut at " << n;
    }
}

}  // namespace
