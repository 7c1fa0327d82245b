/*
 * Computes the SHA-1 compression over whole 64-byte blocks, either with portable code or with the
 * x86 SHA instructions. Which path runs is picked once, when the program's statics are set up,
 * from the CPU's feature bits, and is stored in a function pointer that sha1_compress_blocks
 * calls. Both paths read the five chaining words from h and add each block's result back into
 * them. The caller must have already padded the input; the vector path unrolls the 80 rounds into
 * 20 groups of four at compile time.
 */
#include "foundation/sha1/sha1_blocks.h"

#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define ZELTO_SHA_NI 1
#endif

namespace zelto {
namespace {

// Only called with n of 1, 5 or 30; n of 0 or 32 would shift by 32 bits.
inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Reads the first byte as the most significant, as SHA-1 requires.
inline uint32_t load_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// FIPS 180-4 compression with a 16-word rolling schedule.
void compress_portable_one(uint32_t h[5], const uint8_t* block) {
    // Only 16 schedule words are kept: word i overwrites word i-16 in slot i & 15.
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];

    auto step = [&](int i, uint32_t f, uint32_t k) {
        uint32_t wi;
        if (i < 16) {
            wi = w[i];
        } else {
            // The four indices are i-3, i-8, i-14 and i-16, each modulo 16. For i = 16 the new
            // word is rol(w[13]^w[8]^w[2]^w[0], 1), and it is stored in w[0].
            wi = rol(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
            w[i & 15] = wi;
        }
        uint32_t t = rol(a, 5) + f + e + k + wi;
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    };
    // The arguments are computed from b, c and d before step changes them.
    for (int i = 0; i < 20; ++i) step(i, (b & c) | (~b & d), 0x5A827999u);
    for (int i = 20; i < 40; ++i) step(i, b ^ c ^ d, 0x6ED9EBA1u);
    for (int i = 40; i < 60; ++i) step(i, (b & c) | (b & d) | (c & d), 0x8F1BBCDCu);
    for (int i = 60; i < 80; ++i) step(i, b ^ c ^ d, 0xCA62C1D6u);

    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

#ifdef ZELTO_SHA_NI

// SSSE3 is ECX bit 9 and SSE4.1 is ECX bit 19 of leaf 1; SHA is EBX bit 29 of leaf 7, subleaf 0.
// Any failed query means the portable path is used.
bool cpu_has_sha_ni() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & (1u << 29));
}

#define ZELTO_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// One group of four rounds. The message words live in four registers used round-robin; the
// schedule for later groups is prepared while these rounds run (msg1 three groups ahead,
// the XOR two ahead, msg2 one ahead). e0 and e1 alternate as the E input of the rounds.
template <int Q>
ZELTO_SHA_TARGET inline void sha_ni_quad(__m128i& abcd, __m128i& e0, __m128i& e1, __m128i* m,
                                         const uint8_t* block, __m128i mask) {
    // Q runs from 0 to 19, so 20 groups of 4 rounds make 80. Only groups 0 to 3 load the block's
    // 16 words; every later group works only on the words scheduled in the registers.
    constexpr int cur = Q % 4;
    if constexpr (Q < 4)
        m[cur] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * Q)), mask);
    __m128i& e_in = (Q % 2 == 0) ? e0 : e1;
    __m128i& e_save = (Q % 2 == 0) ? e1 : e0;
    if constexpr (Q == 0)
        e_in = _mm_add_epi32(e_in, m[cur]);
    else
        e_in = _mm_sha1nexte_epu32(e_in, m[cur]);
    e_save = abcd;
    // m[(Q+1)%4] is the message word group that the next group will use. The last group, 19, is
    // finished by group 18.
    if constexpr (Q >= 3 && Q <= 18) m[(Q + 1) % 4] = _mm_sha1msg2_epu32(m[(Q + 1) % 4], m[cur]);
    // The function selector Q / 5 takes group 7 to 1, which is rounds 28 to 31 with the parity
    // function.
    abcd = _mm_sha1rnds4_epu32(abcd, e_in, Q / 5);
    // Begins the word group three groups ahead; group 16 begins the one for group 19.
    if constexpr (Q >= 1 && Q <= 16) m[(Q + 3) % 4] = _mm_sha1msg1_epu32(m[(Q + 3) % 4], m[cur]);
    if constexpr (Q >= 2 && Q <= 17) m[(Q + 2) % 4] = _mm_xor_si128(m[(Q + 2) % 4], m[cur]);
}

// The fold expression runs the groups in order 0 to 19, which the schedule relies on.
template <size_t... Q>
ZELTO_SHA_TARGET inline void sha_ni_rounds(__m128i& abcd, __m128i& e0, __m128i& e1, __m128i* m,
                                           const uint8_t* block, __m128i mask, std::index_sequence<Q...>) {
    (sha_ni_quad<int(Q)>(abcd, e0, e1, m, block, mask), ...);
}

ZELTO_SHA_TARGET void compress_sha_ni(uint32_t h[5], const uint8_t* data, size_t nblocks) {
    // Reverses all 16 loaded bytes: each word becomes big-endian, and the first word ends up in
    // the highest lane.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // A in the highest lane, as the SHA instructions expect.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    // E is kept in the highest lane, alongside A in abcd.
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    for (size_t n = 0; n < nblocks; ++n, data += 64) {
        // Saved for the feed-forward addition after the block's 80 rounds.
        const __m128i abcd_save = abcd, e_save = e0;
        __m128i e1, m[4];
        sha_ni_rounds(abcd, e0, e1, m, data, mask, std::make_index_sequence<20>{});
        // The last group left the earlier A in e0. sha1nexte rotates that A into the final E and
        // adds the E saved before the block.
        e0 = _mm_sha1nexte_epu32(e0, e_save);
        abcd = _mm_add_epi32(abcd, abcd_save);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

#endif  // ZELTO_SHA_NI

using CompressFn = void (*)(uint32_t*, const uint8_t*, size_t);

// Called during static setup, and again by the functions below if they run before that setup is
// done.
CompressFn choose() {
#ifdef ZELTO_SHA_NI
    if (cpu_has_sha_ni()) return compress_sha_ni;
#endif
    return sha1_compress_portable;
}

const CompressFn g_compress = choose();

}  // namespace

// The blocks must lie one after another, nblocks * 64 bytes in all.
void sha1_compress_portable(uint32_t h[5], const uint8_t* data, size_t nblocks) {
    for (size_t n = 0; n < nblocks; ++n) compress_portable_one(h, data + 64 * n);
}

void sha1_compress_blocks(uint32_t h[5], const uint8_t* data, size_t nblocks) {
    // Zero blocks leaves h untouched.
    if (nblocks) (g_compress ? g_compress : choose())(h, data, nblocks);
}

bool sha1_uses_sha_ni() { return (g_compress ? g_compress : choose()) != sha1_compress_portable; }

}  // namespace zelto
