/*
 * Pins the low-level format helpers to fixed values: the CRC, the mapping of a 20-byte digest to a
 * 32-character reference, the byte layout of main, directory and file headers, and the arithmetic
 * that clamps priorities and places the CMS blocks and stored data inside a file of known size.
 * Each test compares literal inputs with literal outputs, so any change to a helper's layout or
 * arithmetic shows up as a byte or value mismatch.
 */
#include "archive_format.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/pki/hex.h"

using zelto::test::from_hex;
using zelto::test::to_hex;

namespace {

TEST(ArchiveCrc, CheckValues) {
    EXPECT_EQ(arch_crc32("abc", 3), 0x359A672Fu);
    EXPECT_EQ(arch_crc32("123456789", 9), 0xD202D277u);
    // An empty input still yields a nonzero value, so a zero CRC cannot stand for the CRC of
    // nothing.
    EXPECT_EQ(arch_crc32("", 0), 0xFFFFFFFFu);
}

TEST(ArchiveReference, Hash2Ref) {
    char ref[ARCH_REFERENCE_LEN + 1];
    // Filling the buffer with 'x' first makes EXPECT_STREQ fail unless Hash2Ref writes a
    // terminator after the 32 characters.
    std::memset(ref, 'x', sizeof ref);
    Hash2Ref(from_hex("3e8781f493c1c6d6888f8a670b50beec99b2c36b").data(), ref);
    EXPECT_STREQ(ref, "7U3S3X4KS73DD24FH9KGPM5YXJCV5GVB");

    // Each 5-bit group of an all-zero digest maps to '0' and of an all-one digest to 'Z', and 160
    // bits / 5 = 32 characters.
    const uint8_t zeros[20] = {}, ones[20] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                              0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    Hash2Ref(zeros, ref);
    EXPECT_STREQ(ref, "00000000000000000000000000000000");
    Hash2Ref(ones, ref);
    EXPECT_STREQ(ref, "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ");
    // 0x08 0x40 = 00001 00001 00000 0: groups cross byte boundaries.
    uint8_t one[20] = {0x08, 0x40};
    Hash2Ref(one, ref);
    EXPECT_EQ(std::string(ref, 4), "1100");
}

// A finished empty plain archive made by another writer, byte for byte.
const char kGoldenEmpty[] =
    "54627a2b75e26447300018004000030000000000000000000"
    "0f153650000000000000000000000000000000000000000";

TEST(ArchiveHeaders, GoldenEmptyArchiveRoundTrips) {
    const auto raw = from_hex(kGoldenEmpty);
    ASSERT_EQ(raw.size(), 48u);
    EXPECT_EQ(arch_main_check(raw.data(), raw.size()), 0);

    MAINHEADER h;
    arch_main_decode(raw.data(), &h);
    EXPECT_EQ(std::string(h.magic, 4), "Tbz+");
    EXPECT_EQ(h.mainHeaderSize, 48);
    EXPECT_EQ(h.dirHeaderSize, 24);
    EXPECT_EQ(h.fileHeaderSize, 64);
    EXPECT_EQ(h.version, 3);
    EXPECT_EQ(h.type, 0);
    EXPECT_EQ(h.created, 1700000000u);
    EXPECT_EQ(h.memoLen, 0u);
    EXPECT_EQ(h.memoCrc, 0u);
    EXPECT_EQ(h.envLen, 0u);
    EXPECT_EQ(h.signLen, 0u);

    uint8_t again[48];
    arch_main_encode(&h, again);
    EXPECT_EQ(to_hex(again, 48), to_hex(raw));

    MAINHEADER made;
    // seal has to run before encode so that the CRC field agrees with the other fields; only then
    // does the built header equal the golden bytes.
    arch_main_init(&made, 0, 1700000000u);
    arch_main_seal(&made);
    arch_main_encode(&made, again);
    EXPECT_EQ(to_hex(again, 48), to_hex(raw));
}

TEST(ArchiveHeaders, FieldOffsets) {
    // Every field gets its own byte pattern, so the expected hex shows where each field lands and
    // that multi-byte values are written low byte first, e.g. nameLen 0x0102 appears as 02 01.
    FILEHEADER f{};
    f.type = 2;
    f.compression = 1;
    f.nameLen = 0x0102;
    f.nameCrc = 0x03040506;
    f.mode = 0x8180;
    f.mtime = 0x11121314;
    f.atime = 0x21222324;
    f.storedSize = 0x31323334;
    f.originalSize = 0x41424344;
    for (int i = 0; i < 20; ++i) f.digest[i] = static_cast<uint8_t>(0xA0 + i);
    arch_file_seal(&f);
    uint8_t raw[64];
    arch_file_encode(&f, raw);
    // Bytes 0 to 3 are left out because the CRC over bytes 4 to 63 is checked on its own; the zero
    // groups are bytes the encoder leaves clear.
    EXPECT_EQ(to_hex(raw + 4, 60),
              "0201020106050403" "80810000" "14131211" "24232221" "34333231" "00000000" "44434241" "00000000"
              "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3" "00000000");
    EXPECT_EQ(f.crc, arch_crc32(raw + 4, 60));
    FILEHEADER back;
    arch_file_decode(raw, &back);
    EXPECT_EQ(std::memcmp(&back, &f, sizeof f), 0);

    // The first 24 bytes of a file header read as a directory header.
    DIRHEADER d;
    // Kind, name length and access time sit at the same offsets in both headers, so a reader can
    // decode 24 bytes and branch on the kind before it reads further.
    arch_dir_decode(raw, &d);
    EXPECT_EQ(d.kind, 2);
    EXPECT_EQ(d.nameLen, 0x0102);
    EXPECT_EQ(d.atime, 0x21222324u);
}

TEST(ArchiveHeaders, MainHeaderChecks) {
    auto raw = from_hex(kGoldenEmpty);
    // A buffer one byte short of a main header and a null buffer are both reported as bad magic,
    // not as a CRC error.
    EXPECT_EQ(arch_main_check(raw.data(), 47), ARCH_ERR_MAGIC);
    EXPECT_EQ(arch_main_check(nullptr, 0), ARCH_ERR_MAGIC);
    auto bad = raw;
    bad[3] = '-';
    EXPECT_EQ(arch_main_check(bad.data(), bad.size()), ARCH_ERR_MAGIC);
    bad = raw;
    bad[44] = 5;  // a field changed after sealing
    EXPECT_EQ(arch_main_check(bad.data(), bad.size()), ARCH_ERR_MAIN_CRC);
    bad = raw;
    std::memset(bad.data() + 4, 0, 4);  // an unfinished file keeps the CRC 0
    EXPECT_EQ(arch_main_check(bad.data(), bad.size()), ARCH_ERR_MAIN_CRC);

    // Other header sizes and version are not checked.
    MAINHEADER h;
    arch_main_decode(raw.data(), &h);
    h.mainHeaderSize = 99;
    h.dirHeaderSize = 7;
    h.fileHeaderSize = 1;
    h.version = 9;
    arch_main_seal(&h);
    arch_main_encode(&h, bad.data());
    EXPECT_EQ(arch_main_check(bad.data(), bad.size()), 0);
}

// Requests below 1 are written as 3 and requests above 5 as 5. On reading, a stored 0 shows as 3
// in both views, while a stored value above 5 shows as 3 in listings but unchanged in info, e.g. 9
// lists as 3 and reports as 9.
TEST(ArchiveRules, Priority) {
    struct Row { int requested; int written; };
    for (Row r : {Row{-7, 3}, Row{0, 3}, Row{1, 1}, Row{4, 4}, Row{5, 5}, Row{6, 5}, Row{1000, 5}})
        EXPECT_EQ(arch_priority_clamp(r.requested), r.written) << r.requested;
    struct Read { uint8_t stored; int listing; int info; };
    for (Read r : {Read{0, 3, 3}, Read{1, 1, 1}, Read{5, 5, 5}, Read{6, 3, 6}, Read{9, 3, 9}, Read{255, 3, 255}}) {
        EXPECT_EQ(arch_priority_for_listing(r.stored), r.listing) << int(r.stored);
        EXPECT_EQ(arch_priority_for_info(r.stored), r.info) << int(r.stored);
    }
}

// For size 1000, envelope 100 and signature 50, the envelope starts at 1000 - 100 - 50 - 79 = 771
// and the signature at 950. With no signature, the 79 drops out and the envelope starts at 900. A
// zero length fails that block's lookup, as does any start that would fall before offset 0,
// including lengths near 2^32.
TEST(ArchiveRules, LocateCmsBlocksFromTheEnd) {
    struct Row { uint64_t size; uint32_t env, sign; int envRc; uint64_t envAt; int signRc; uint64_t signAt; };
    const Row rows[] = {
        {1000, 100, 50, 0, 1000 - 100 - 50 - 79, 0, 950},
        {1000, 100, 0, 0, 900, ARCH_ERR_BAD_SIGNATURE, 0},
        {1000, 0, 50, ARCH_ERR_BAD_ENVELOPE, 0, 0, 950},
        {100, 50, 50, ARCH_ERR_BAD_ENVELOPE, 0, 0, 50},            // envelope cannot fit
        {10, 0, 11, ARCH_ERR_BAD_ENVELOPE, 0, ARCH_ERR_BAD_SIGNATURE, 0},
        {100, 0xFFFFFFFFu, 0xFFFFFFFFu, ARCH_ERR_BAD_ENVELOPE, 0, ARCH_ERR_BAD_SIGNATURE, 0},
    };
    for (const Row& r : rows) {
        uint64_t at = 12345;
        EXPECT_EQ(arch_envelope_offset(r.size, r.env, r.sign, &at), r.envRc);
        if (r.envRc == 0) { EXPECT_EQ(at, r.envAt); }
        at = 12345;
        EXPECT_EQ(arch_signature_offset(r.size, r.sign, &at), r.signRc);
        if (r.signRc == 0) { EXPECT_EQ(at, r.signAt); }
    }
}

// Stored data must end no later than the file size minus each present CMS block and its 79 extra
// bytes: 200 + 100 fills a 300-byte file exactly, and one more byte fails. Three lengths near 2^32
// are refused without wrapping, and a data offset already past the end fails even with nothing
// stored.
TEST(ArchiveRules, RangeRule) {
    struct Row { uint64_t data; uint32_t stored, env, sign; uint64_t size; int rc; };
    const Row rows[] = {
        {200, 100, 0, 0, 300, 0},
        {200, 101, 0, 0, 300, ARCH_ERR_RANGE},
        {200, 100, 21, 0, 400, 0},                    // 200 + 100 + 21 + 79 = 400
        {200, 100, 22, 0, 400, ARCH_ERR_RANGE},
        {200, 100, 10, 10, 478, 0},                   // both CMS entries: + 89 + 89
        {200, 100, 10, 10, 477, ARCH_ERR_RANGE},
        {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFull, ARCH_ERR_RANGE},  // no overflow
        {500, 0, 0, 0, 400, ARCH_ERR_RANGE},
    };
    for (const Row& r : rows)
        EXPECT_EQ(arch_range_check(r.data, r.stored, r.env, r.sign, r.size), r.rc)
            << r.data << "+" << r.stored << " env " << r.env << " sign " << r.sign << " in " << r.size;
}

}  // namespace
