// The library's SHA-1 context functions; the compression itself is in sha1_blocks.cpp.
#include "vsha1.h"

#include <cstring>

#include "foundation/runtime/secure_wipe.h"
#include "foundation/sha1/sha1_blocks.h"

// The context stores its words as unsigned int.
static_assert(sizeof(unsigned int) == 4, "Sha1Ctx words are 32-bit");
// The five fields take 4, 20, 8, 64 and 20 bytes.
static_assert(sizeof(Sha1Ctx) == 4 + 20 + 8 + 64 + 20, "Sha1Ctx layout is part of exported classes");

extern "C" {

// Only h, count and state are set. Stale bytes in block do no harm, because update copies new data
// before any block is compressed.
void vsha1_init(Sha1Ctx* ctx) {
    ctx->h[0] = 0x67452301u;
    ctx->h[1] = 0xEFCDAB89u;
    ctx->h[2] = 0x98BADCFEu;
    ctx->h[3] = 0x10325476u;
    ctx->h[4] = 0xC3D2E1F0u;
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state = 1;
}

// Leaves h all zero, so hashing after a reset needs vsha1_init or vsha1_set first.
void vsha1_reset(Sha1Ctx* ctx) {
    std::memset(ctx->block, 0, sizeof ctx->block);
    std::memset(ctx->h, 0, sizeof ctx->h);
    std::memset(ctx->count, 0, sizeof ctx->count);
    std::memset(ctx->digest, 0, sizeof ctx->digest);
    ctx->state = 1;
}

// Each word is read with its least significant byte first. count and the buffered bytes are
// unchanged.
void vsha1_set(Sha1Ctx* ctx, const unsigned char* value) {
    for (int i = 0; i < 5; ++i)
        ctx->h[i] = unsigned(value[4 * i]) | unsigned(value[4 * i + 1]) << 8 |
                    unsigned(value[4 * i + 2]) << 16 | unsigned(value[4 * i + 3]) << 24;
}

void vsha1_update(Sha1Ctx* ctx, const unsigned char* data, unsigned long len) {
    if (len == 0) return;
    // count holds the message length in bits as a 64-bit value split into two halves: count[0] is
    // the low half, count[1] the high. j is the number of bytes already buffered.
    size_t j = (ctx->count[0] >> 3) & 63;
    // len << 3 keeps only its low 32 bits; the bits lost here reach count[1] through len >> 29.
    // For len = 0x20000000 the low part is 0 and count[1] gains 1.
    const unsigned int bits = static_cast<unsigned int>(len << 3);
    ctx->count[0] += bits;
    if (ctx->count[0] < bits) ctx->count[1]++;
    ctx->count[1] += static_cast<unsigned int>(len >> 29);

    // Not enough for a full block: the data is only buffered.
    if (j + len < 64) {
        std::memcpy(ctx->block + j, data, len);
        return;
    }
    size_t i = 0;
    // Completes the buffered partial block first, then compresses it.
    if (j) {
        i = 64 - j;
        std::memcpy(ctx->block + j, data, i);
        zelto::sha1_compress_blocks(ctx->h, ctx->block, 1);
    }
    // Whole blocks are compressed straight from data without copying. The tail, under 64 bytes, is
    // kept in block.
    const size_t whole = (len - i) / 64;
    zelto::sha1_compress_blocks(ctx->h, data + i, whole);
    i += whole * 64;
    std::memcpy(ctx->block, data + i, len - i);
}

void vsha1_final(Sha1Ctx* ctx, unsigned char* out) {
    // Taken before padding, because the updates below change count. The bit count is stored
    // big-endian, high half first.
    unsigned char count_bytes[8];
    for (int i = 0; i < 4; ++i) {
        count_bytes[i] = static_cast<unsigned char>(ctx->count[1] >> (24 - 8 * i));
        count_bytes[4 + i] = static_cast<unsigned char>(ctx->count[0] >> (24 - 8 * i));
    }
    // 0x80 followed by zeros brings the length to 56 mod 64, leaving room for the 8-byte count.
    // For 60 bytes already used, 120 - 60 = 60 pad bytes give 120, which is 56 mod 64.
    static const unsigned char pad[64] = {0x80};
    const size_t used = (ctx->count[0] >> 3) & 63;
    vsha1_update(ctx, pad, used < 56 ? 56 - used : 120 - used);
    vsha1_update(ctx, count_bytes, 8);
    // Digest bytes are big-endian within each word.
    for (int i = 0; i < 20; ++i) out[i] = static_cast<unsigned char>(ctx->h[i >> 2] >> (24 - 8 * (i & 3)));

    // The working state is wiped; the digest stays in ctx and in out, and state 0 marks the
    // context as finished.
    zelto::secure_wipe(ctx->block, sizeof ctx->block);
    zelto::secure_wipe(ctx->h, sizeof ctx->h);
    zelto::secure_wipe(ctx->count, sizeof ctx->count);
    zelto::secure_wipe(count_bytes, sizeof count_bytes);
    std::memcpy(ctx->digest, out, 20);
    ctx->state = 0;
}

// ctx is not used; one block is compressed straight into the h passed in.
void SHA1Transform(Sha1Ctx*, unsigned int* h, const unsigned char* block) {
    zelto::sha1_compress_blocks(h, block, 1);
}

}  // extern "C"
