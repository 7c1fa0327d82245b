// Message information read through a local handle: the CMS blocks at the end of a message
// file, the comment, and files whose header lies about its lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exchange/exchange_fixture.h"
#include "support/archive/archive_image.h"
#include "support/fuzz/corpus_replay.h"
#include "support/properties/message_info_fuzz_properties.h"

namespace zelto::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Byte i is seed + 7·i, wrapping at 256, so seed 1 gives 1, 8, 15, 22 and so on. Blocks built from
// different seeds differ, so an envelope returned in place of a signature fails the comparison.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// Main header fields rewritten and sealed again, as a hostile writer would.
void rewrite_header(Bytes& file, uint32_t envLen, uint32_t signLen, uint32_t memoLen) {
    // The header is decoded, its three lengths are replaced, and it is sealed before being encoded
    // back. The file then passes its own header check and fails only on the lengths, which is why
    // those rows expect 2017 rather than 2008.
    MAINHEADER h;
    arch_main_decode(file.data(), &h);
    h.envLen = envLen;
    h.signLen = signLen;
    h.memoLen = memoLen;
    arch_main_seal(&h);
    arch_main_encode(&h, file.data());
}

class MessageInfoTest : public ::testing::Test {
protected:
    // Every test reads through this local handle on the scratch folder, and "msg" is written
    // inside that folder.
    void SetUp() override { ASSERT_EQ(h_.openLocal(dir_.path()), 0); }

    struct Info {
        int rc;
        int detail;
        Bytes env, sign;
        bool envNull, signNull;
        std::string memo;
    };

    // Each call overwrites "msg", so successive reads in one test share the same handle and file
    // name.
    Info read(const Bytes& file, bool ex = false) {
        put_file(dir_ / "msg", file);
        Info out{};
        // The outputs start as non-null pointers and lengths of -1. envNull and signNull can then
        // only hold if the call itself wrote nullptr and 0.
        unsigned char* env = reinterpret_cast<unsigned char*>(1);
        unsigned char* sign = reinterpret_cast<unsigned char*>(1);
        long envLen = -1, signLen = -1;
        // The buffer has 16 spare bytes filled with '#'. The checks below catch a comment that is
        // not terminated within VC_MEMO_SIZE bytes, or a write into byte VC_MEMO_SIZE.
        char memo[VC_MEMO_SIZE + 16];
        std::memset(memo, '#', sizeof memo);
        std::string name = "msg";
        out.rc = ex ? vcGetInfoMessageEx(h_.get(), c(name), &env, &envLen, &sign, &signLen, memo)
                    : vcGetInfoMessage(h_.get(), c(name), &env, &envLen, &sign, &signLen);
        out.detail = vcGetLastError(h_.get());
        out.envNull = env == nullptr && envLen == 0;
        out.signNull = sign == nullptr && signLen == 0;
        // The bytes are copied out at once because the handle keeps its own copies, and a later
        // read may drop or replace them.
        if (env && envLen > 0) out.env.assign(env, env + envLen);
        if (sign && signLen > 0) out.sign.assign(sign, sign + signLen);
        if (ex) {
            EXPECT_NE(memchr(memo, 0, VC_MEMO_SIZE), nullptr);  // the text ends inside 128 bytes
            EXPECT_EQ(memo[VC_MEMO_SIZE], '#');
            out.memo = memo;
        }
        return out;
    }

    ScratchDir dir_;
    Handle h_;
};

TEST_F(MessageInfoTest, BlocksAreTheBytesAtTheEndOfTheFile) {
    const Bytes env = pattern(300, 1), sign = pattern(200, 9);
    struct Case {
        const char* what;
        bool withEnv, withSign;
    } cases[] = {{"both", true, true}, {"envelope only", true, false}, {"signature only", false, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The type byte is the OR of the enveloped and signed flags, so it is 0 when neither block
        // is present.
        ArchiveImage img(static_cast<uint8_t>((k.withEnv ? ARCH_TYPE_ENVELOPED : 0) | (k.withSign ? ARCH_TYPE_SIGNED : 0)));
        img.addFile("data.txt", pattern(1000, 3));
        if (k.withEnv) img.setEnvelope(env);
        if (k.withSign) img.setSignature(sign);
        const Bytes file = img.bytes();
        const Info got = read(file);
        ASSERT_EQ(got.rc, 0);
        EXPECT_EQ(got.detail, 0);
        EXPECT_EQ(got.env, k.withEnv ? env : Bytes{});
        EXPECT_EQ(got.envNull, !k.withEnv);
        EXPECT_EQ(got.sign, k.withSign ? sign : Bytes{});
        EXPECT_EQ(got.signNull, !k.withSign);
        if (k.withSign) {
            // The signature's bytes are exactly the last 200 bytes of the file.
            EXPECT_EQ(got.sign, Bytes(file.end() - 200, file.end()));
        }
    }

    ArchiveImage plain;
    plain.addFile("data.txt", pattern(10, 1));
    const Info none = read(plain.bytes());
    EXPECT_EQ(none.rc, 0);
    EXPECT_TRUE(none.envNull);
    EXPECT_TRUE(none.signNull);
    // A read of a message with no blocks releases the copies the handle kept from the previous
    // read.
    EXPECT_EQ(h_.pipe()->envCopy, nullptr);  // the earlier copies are dropped
    EXPECT_EQ(h_.pipe()->signCopy, nullptr);
}

TEST_F(MessageInfoTest, DamagedHeadersAndLyingLengths) {
    ArchiveImage img(ARCH_TYPE_SIGNED | ARCH_TYPE_ENVELOPED);
    img.addFile("a", pattern(64, 2));
    img.setEnvelope(pattern(100, 4));
    img.setSignature(pattern(100, 5));
    const Bytes good = img.bytes();
    // The full file size is the base for the lengths written into the crafted headers below.
    const uint32_t all = static_cast<uint32_t>(good.size());

    Bytes badCrc = good;
    badCrc[20] ^= 1;
    Bytes badMagic = good;
    badMagic[0] = 'X';
    Bytes hugeEnv = good, hugeBoth = good, intoHeader = good, wholeFile = good;
    rewrite_header(hugeEnv, 0xFFFFFFFFu, 100, 0);
    rewrite_header(hugeBoth, 0xFFFFFFFFu, 0xFFFFFFFFu, 0);  // wraps in 32 bits
    // The envelope length is derived from the file size so that the blocks, counted from the end,
    // would begin inside the header.
    rewrite_header(intoHeader, all - ARCH_CMS_ENTRY_OVERHEAD - 100 - 40, 100, 0);
    rewrite_header(wholeFile, all - ARCH_CMS_ENTRY_OVERHEAD - 100, 100, 0);
    // A receipt cut short by a kill: the sealed header promises blocks the prefix lacks.
    const Bytes cut(good.begin(), good.end() - 30);
    Bytes envFlipped = good, signFlipped = good, envRenamed = good;
    // This offset is 50 bytes before the signature's entry, so it falls among the envelope's 100
    // bytes.
    envFlipped[good.size() - 100 - ARCH_CMS_ENTRY_OVERHEAD - 50] ^= 1;
    signFlipped[good.size() - 1] ^= 1;
    // This offset is the start of the envelope's entry plus ARCH_FILE_HEADER_SIZE + 4.
    envRenamed[good.size() - 200 - 2 * ARCH_CMS_ENTRY_OVERHEAD + ARCH_FILE_HEADER_SIZE + 4] ^= 1;  // in its name

    struct Case {
        const char* what;
        Bytes file;
        int rc, detail;
    } cases[] = {
        {"40 bytes", Bytes(good.begin(), good.begin() + 40), 2008, 0},
        {"empty", Bytes{}, 2008, 0},
        {"damaged CRC", badCrc, 2008, 2},
        {"wrong magic", badMagic, 2008, 1},
        {"envelope longer than the file", hugeEnv, 2017, 0},
        {"lengths that wrap in 32 bits", hugeBoth, 2017, 0},
        {"tail reaching into the header", intoHeader, 2017, 0},
        {"tail covering the whole file", wholeFile, 2017, 0},
        {"cut short", cut, 2017, ARCH_ERR_FILE_CRC},
        {"envelope bytes changed", envFlipped, 2017, ARCH_ERR_BAD_ENVELOPE},
        {"signature bytes changed", signFlipped, 2017, ARCH_ERR_BAD_SIGNATURE},
        {"envelope entry misnamed", envRenamed, 2017, ARCH_ERR_BAD_ENVELOPE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Copies of a good message stay in place when a later read fails.
        ASSERT_EQ(read(good).rc, 0);
        unsigned char* before = h_.pipe()->signCopy;
        const Info got = read(k.file);
        EXPECT_EQ(got.rc, k.rc);
        EXPECT_EQ(got.detail, k.detail);
        // Whatever the failure, the call hands back null pointers with zero lengths.
        EXPECT_TRUE(got.envNull);
        EXPECT_TRUE(got.signNull);
        EXPECT_EQ(h_.pipe()->signCopy, before);
    }

    std::string missing = "nothing-here";
    // For a name with no file the call returns 2005 and sets a nonzero detail. Null output
    // pointers are accepted on this path.
    EXPECT_EQ(vcGetInfoMessage(h_.get(), c(missing), nullptr, nullptr, nullptr, nullptr), 2005);
    EXPECT_NE(vcGetLastError(h_.get()), 0);
}

TEST_F(MessageInfoTest, CommentIsCutAt127Characters) {
    struct Case {
        size_t len;
        size_t shown;  // characters of the comment before any "..."
        bool dots;
    } cases[] = {{0, 0, false}, {5, 5, false}, {126, 126, false}, {127, 124, true}, {200, 124, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.len);
        std::string comment;
        // Letters cycle from a to z, so the position of the cut shows in the result.
        for (size_t i = 0; i < k.len; ++i) comment += static_cast<char>('a' + i % 26);
        ArchiveImage img(ARCH_TYPE_SIGNED);
        img.setComment(comment);
        img.setSignature(pattern(50, 1));
        const Info got = read(img.bytes(), true);
        ASSERT_EQ(got.rc, 0);
        EXPECT_EQ(got.memo, comment.substr(0, k.shown) + (k.dots ? "..." : ""));
        EXPECT_EQ(got.sign, pattern(50, 1));
    }

    // A header that promises more comment than the file holds gives the bytes there are.
    ArchiveImage img;
    img.setComment("short");
    Bytes file = img.bytes();
    // The header now claims 100 comment bytes while the file holds only the 5 of "short".
    rewrite_header(file, 0, 0, 100);
    EXPECT_EQ(read(file, true).memo, "short");
}

// Each committed input of the "message_info" corpus is replayed against message_info_properties.
TEST(MessageInfoFuzz, ReplaysTheCorpus) { replay_corpus("message_info", message_info_properties); }

}  // namespace
}  // namespace zelto::test
