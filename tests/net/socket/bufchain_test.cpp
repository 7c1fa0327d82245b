// The byte queue: bytes come out in the order they went in across block boundaries, the
// size always equals what is left, and consumed blocks are released.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "bufchain.h"
#include "net/socket/bufchain_scan.h"
#include "tsock.h"

namespace {

std::string pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xff);
    return s;
}

long blocks(const bufchain_tag& q) {
    long n = 0;
    for (const bufchain_granule* b = q.head; b; b = b->next) ++n;
    return n;
}

long stored(const bufchain_tag& q) {
    long n = 0;
    for (const bufchain_granule* b = q.head; b; b = b->next) n += b->bufend - b->bufpos;
    return n;
}

TEST(Bufchain, AddConsumeFetchAcrossBlocks) {
    struct Case {
        std::vector<size_t> adds;
        long consume;
        long expectBlocks;  // after the consume
    };
    const Case cases[] = {
        {{0}, 0, 0},
        {{1}, 1, 0},
        {{1024}, 0, 1},
        {{1023, 1}, 0, 1},             // the second add fills the tail block
        {{1023, 2}, 0, 2},
        {{3000}, 1024, 2},             // a whole block consumed is freed at once
        {{10, 20, 5000}, 1033, 4},
        {{2048, 2048}, 4096, 0},       // empty again: head and tail NULL
    };
    for (const Case& c : cases) {
        bufchain_tag q;
        bufchain_init(&q);
        std::string all;
        int seed = 0;
        for (size_t n : c.adds) {
            const std::string p = pattern(n, ++seed);
            ASSERT_EQ(bufchain_add(&q, p.data(), static_cast<long>(n)), 0);
            all += p;
        }
        EXPECT_EQ(q.size, static_cast<long>(all.size()));
        bufchain_consume(&q, c.consume);
        const std::string rest = all.substr(static_cast<size_t>(c.consume));
        EXPECT_EQ(q.size, static_cast<long>(rest.size()));
        EXPECT_EQ(stored(q), q.size);
        EXPECT_EQ(blocks(q), c.expectBlocks) << "consume " << c.consume;
        EXPECT_EQ(q.head == nullptr, q.tail == nullptr);
        std::string out(rest.size(), '\0');
        bufchain_fetch(&q, &out[0], q.size);
        EXPECT_EQ(out, rest);
        EXPECT_EQ(q.size, static_cast<long>(rest.size())) << "fetch consumes nothing";
        bufchain_clear(&q);
        EXPECT_EQ(q.size, 0);
        EXPECT_EQ(q.head, nullptr);
        EXPECT_EQ(q.tail, nullptr);
    }
}

TEST(Bufchain, ConsumeAndFetchAreBoundedByTheQueuedCount) {
    bufchain_tag q;
    bufchain_init(&q);
    bufchain_add(&q, "abc", 3);
    char out[8] = "xxxxxxx";
    bufchain_fetch(&q, out, 7);
    EXPECT_EQ(std::string(out, 7), "abcxxxx");
    bufchain_consume(&q, 100);
    EXPECT_EQ(q.size, 0);
    EXPECT_EQ(q.head, nullptr);
    bufchain_add(&q, "de", 2);  // usable again after being drained
    bufchain_fetch(&q, out, 2);
    EXPECT_EQ(std::string(out, 2), "de");
    bufchain_clear(&q);
}

// The header line end found in the queue, from any offset up to the first LF and with the
// queue's front consumed into the middle of a block, is the one the flat scan of the same
// bytes finds: lines of LFs, blanks and text across block boundaries.
TEST(Bufchain, HeaderEndAgreesWithTheFlatScan) {
    std::mt19937 rng(39);
    // LFs one byte in 1 to 200 (so the first line end falls anywhere, block boundaries too),
    // blanks that may fold a line, text.
    const char others[] = {'\r', ' ', '\t', 'x', 'x'};
    for (int round = 0; round < 400; ++round) {
        const size_t n = 1 + rng() % 3000;
        const unsigned lfEvery = 1 + rng() % 200;
        std::string text(n, 'x');
        for (char& c : text) c = rng() % lfEvery == 0 ? '\n' : others[rng() % sizeof others];
        const long front = static_cast<long>(rng() % 1100);
        bufchain_tag q;
        bufchain_init(&q);
        ASSERT_EQ(bufchain_add(&q, std::string(static_cast<size_t>(front), 'p').data(), front), 0);
        ASSERT_EQ(bufchain_add(&q, text.data(), static_cast<long>(n)), 0);
        bufchain_consume(&q, front);
        const long expected = tsock_get_line_end(text.data(), static_cast<int>(n));
        const size_t firstLf = text.find('\n');
        const long most = firstLf == std::string::npos ? static_cast<long>(n) : static_cast<long>(firstLf);
        for (long from : {0L, most / 2, most}) {
            ASSERT_EQ(zelto::net::bufchain_find_header_end(&q, from), expected)
                << "round " << round << ", from " << from;
        }
        bufchain_clear(&q);
    }
}

}  // namespace
