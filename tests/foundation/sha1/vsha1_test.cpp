#include "vsha1.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <vector>

#include "foundation/sha1/sha1_blocks.h"
#include "support/pki/hex.h"

using zelto::test::to_hex;

namespace {

std::string zero_chain_sha1(const std::vector<std::vector<uint8_t>>& pieces) {
    Sha1Ctx ctx;
    vsha1_init(&ctx);
    vsha1_reset(&ctx);
    for (const auto& p : pieces) vsha1_update(&ctx, p.data(), p.size());
    uint8_t out[20];
    vsha1_final(&ctx, out);
    return to_hex(out, 20);
}

// Independent reference: OpenSSL's SHA-1 with its chaining words set to zero.
std::string openssl_zero_chain(const std::vector<uint8_t>& data) {
    SHA_CTX c;
    SHA1_Init(&c);
    c.h0 = c.h1 = c.h2 = c.h3 = c.h4 = 0;
    SHA1_Update(&c, data.data(), data.size());
    uint8_t out[20];
    SHA1_Final(out, &c);
    return to_hex(out, 20);
}

std::vector<uint8_t> bytes(const char* s) { return {s, s + std::strlen(s)}; }

TEST(Vsha1, WorkedValues) {
    EXPECT_EQ(zero_chain_sha1({bytes("abc")}), "3e8781f493c1c6d6888f8a670b50beec99b2c36b");
    EXPECT_EQ(zero_chain_sha1({}), "0ffd8d43b4e33c7c53461bd10f27a5461050d90d");
    EXPECT_EQ(zero_chain_sha1({bytes("a"), bytes("b"), bytes("c")}), "3e8781f493c1c6d6888f8a670b50beec99b2c36b");

    // init without reset is the standard SHA-1.
    Sha1Ctx ctx;
    vsha1_init(&ctx);
    vsha1_update(&ctx, reinterpret_cast<const unsigned char*>("abc"), 3);
    uint8_t out[20];
    vsha1_final(&ctx, out);
    EXPECT_EQ(to_hex(out, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Vsha1, FinalKeepsDigestAndWipesState) {
    Sha1Ctx ctx;
    vsha1_init(&ctx);
    vsha1_reset(&ctx);
    EXPECT_EQ(ctx.state, 1);
    vsha1_update(&ctx, reinterpret_cast<const unsigned char*>("abc"), 3);
    uint8_t out[20];
    vsha1_final(&ctx, out);
    EXPECT_EQ(ctx.state, 0);
    EXPECT_EQ(std::memcmp(ctx.digest, out, 20), 0);
    for (unsigned w : ctx.h) EXPECT_EQ(w, 0u);
    EXPECT_EQ(ctx.count[0], 0u);
    EXPECT_EQ(ctx.count[1], 0u);
    // A further digest without init starts again from the zero chaining value.
    vsha1_update(&ctx, reinterpret_cast<const unsigned char*>("abc"), 3);
    vsha1_final(&ctx, out);
    EXPECT_EQ(to_hex(out, 20), "3e8781f493c1c6d6888f8a670b50beec99b2c36b");
}

TEST(Vsha1, SetLoadsLittleEndianWords) {
    Sha1Ctx ctx;
    vsha1_init(&ctx);
    const unsigned char value[20] = {0x01, 0x02, 0x03, 0x04, 0xAA, 0, 0, 0x80};
    vsha1_set(&ctx, value);
    EXPECT_EQ(ctx.h[0], 0x04030201u);
    EXPECT_EQ(ctx.h[1], 0x800000AAu);
    EXPECT_EQ(ctx.h[4], 0u);
}

// Random data of every length around the padding and block boundaries, fed in one call and
// split at every position, against the independent reference.
TEST(Vsha1, MatchesReferenceAcrossBoundaries) {
    std::mt19937 rng(1234);
    for (size_t len : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 1000u}) {
        std::vector<uint8_t> data(len);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        const std::string want = openssl_zero_chain(data);
        EXPECT_EQ(zero_chain_sha1({data}), want) << "length " << len;
        for (size_t split = 0; split <= len; ++split) {
            std::vector<uint8_t> a(data.begin(), data.begin() + split), b(data.begin() + split, data.end());
            ASSERT_EQ(zero_chain_sha1({a, b}), want) << "length " << len << " split " << split;
        }
    }
}

TEST(Vsha1, LargeInputInUnevenPieces) {
    std::mt19937 rng(99);
    std::vector<uint8_t> data(1 << 20);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    std::vector<std::vector<uint8_t>> pieces;
    for (size_t pos = 0, step = 1; pos < data.size(); pos += step, step = step * 3 % 70001 + 1)
        pieces.emplace_back(data.begin() + pos, data.begin() + std::min(data.size(), pos + step));
    EXPECT_EQ(zero_chain_sha1(pieces), openssl_zero_chain(data));
}

// The accelerated and the portable compression agree (trivially so on machines without the
// SHA extensions).
TEST(Vsha1, CompressionPathsAgree) {
    std::mt19937 rng(7);
    std::vector<uint8_t> blocks(64 * 33);
    for (auto& b : blocks) b = static_cast<uint8_t>(rng());
    uint32_t h1[5] = {1, 2, 3, 4, 5}, h2[5] = {1, 2, 3, 4, 5};
    zelto::sha1_compress_blocks(h1, blocks.data(), 33);
    zelto::sha1_compress_portable(h2, blocks.data(), 33);
    EXPECT_EQ(std::memcmp(h1, h2, sizeof h1), 0);

    Sha1Ctx ctx;
    unsigned int h3[5] = {1, 2, 3, 4, 5};
    SHA1Transform(&ctx, h3, blocks.data());
    uint32_t h4[5] = {1, 2, 3, 4, 5};
    zelto::sha1_compress_portable(h4, blocks.data(), 1);
    EXPECT_EQ(std::memcmp(h3, h4, sizeof h3), 0);
}

}  // namespace
