// Reading the message server's replies: negative codes, PASS replies, node sizes and listing
// counts, and the committed fuzz corpus of replies.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "exchange/server/server_reply.h"
#include "support/fuzz/corpus_replay.h"
#include "support/properties/server_reply_fuzz_properties.h"
#include "vnode_codes.h"

namespace {

using namespace zelto::svn;

TEST(ServerReply, CodesOfNegativeReplies) {
    const std::pair<const char*, int> cases[] = {
        {"+OK done", 0},         {"", 0},
        {"-[127] not allowed", 127}, {"-[45] first [7] second", 45},
        {"-[128", 128},          {"-[12x] trailing letters", 12},
        {"-", VN_ERR_NO_CODE},   {"- text", VN_ERR_NO_CODE},
        {"-[0] zero", VN_ERR_NO_CODE}, {"-[abc]", VN_ERR_NO_CODE},
        {"-[", VN_ERR_NO_CODE},  {"-[] empty", VN_ERR_NO_CODE},
        {"-[1234567890] ten digits", VN_ERR_NO_CODE}, {"-[999999999]", 999999999},
        {"x-[127]", 0},
    };
    for (auto [reply, code] : cases) EXPECT_EQ(reply_code(reply, std::strlen(reply)), code) << reply;
    // The length bounds the read: the code stops where the bytes do.
    EXPECT_EQ(reply_code("-[1279", 5), 127);
}

TEST(ServerReply, PassReplyParts) {
    char serial[kMaxSerialText + 1];
    ASSERT_EQ(pass_reply("+ AQEAAA== QmFzZTY0", 19, serial), 0);
    EXPECT_STREQ(serial, "AQEAAA==");
    // An even length leaves the last character out of both parts.
    ASSERT_EQ(pass_reply("+ ab cdX", 8, serial), 0);
    EXPECT_STREQ(serial, "ab");
    ASSERT_EQ(pass_reply("+ x", 3, serial), 0);
    EXPECT_STREQ(serial, "");
    EXPECT_EQ(pass_reply("+", 1, serial), VN_ERR_READ);
    EXPECT_EQ(pass_reply("+ ", 2, serial), VN_ERR_READ);
    const std::string at127 = "+ " + std::string(127, 'A') + " " + std::string(127, 'B');
    ASSERT_EQ(pass_reply(at127.data(), at127.size(), serial), 0);
    EXPECT_EQ(std::string(serial), std::string(127, 'A'));
    const std::string at128 = "+ " + std::string(128, 'A') + " " + std::string(128, 'B');
    EXPECT_EQ(pass_reply(at128.data(), at128.size(), serial), VN_ERR_RESPONSE_SIZE);
}

TEST(ServerReply, SizesAndCounts) {
    unsigned long size = 7;
    const std::pair<const char*, unsigned long> sizes[] = {
        {"+438 bytes", 438}, {"  +12", 12}, {"123", 123}, {"+0 bytes", 0},
        {"+18446744073709551615", ULONG_MAX},
    };
    for (auto [reply, want] : sizes) {
        ASSERT_TRUE(size_reply(reply, std::strlen(reply), &size)) << reply;
        EXPECT_EQ(size, want) << reply;
    }
    // No number, a sign or blank after the '+', letters after the digits, or a number past
    // the unsigned range: no size at all, and the output keeps its value.
    for (const char* bad : {"+-1 bytes", "+abc", "+ 9299 bytes", "+ 5", "-[128] no", "", "+", "+12x bytes",
                            "++12", "+18446744073709551616 bytes"}) {
        size = 7;
        EXPECT_FALSE(size_reply(bad, std::strlen(bad), &size)) << bad;
        EXPECT_EQ(size, 7u) << bad;
    }
    // The length bounds the read: digits past it are not part of the number.
    ASSERT_TRUE(size_reply("+1234", 3, &size));
    EXPECT_EQ(size, 12u);

    // Certificate nodes are as large as a certificate can be, other nodes any size.
    const std::string cert = "$$Certificate$$C=KZ;CN=srv$SER$AQ==";
    EXPECT_TRUE(node_size_ok(cert.c_str(), kMaxCertificateNode));
    EXPECT_FALSE(node_size_ok(cert.c_str(), kMaxCertificateNode + 1));
    EXPECT_FALSE(node_size_ok(cert.c_str(), 9223372036854775807ul));
    EXPECT_TRUE(node_size_ok("m.cms", ULONG_MAX));
    EXPECT_TRUE(node_size_ok("x$$Certificate$$", ULONG_MAX));

    const std::pair<const char*, uint32_t> counts[] = {
        {"+3 entries", 3}, {"+0", 0}, {"+", 0}, {"", 0}, {"+x 5", 0}, {"+2147483647 entries", 2147483647u},
        {"+99999999999999999999", UINT32_MAX},
    };
    for (auto [first, want] : counts) EXPECT_EQ(listing_count(first, std::strlen(first)), want) << first;
}

// A listing may send 256 lines beyond its count, each as long as the longest listing line;
// no count, however large, lifts the bounds above the ceiling.
TEST(ServerReply, ListingBoundsFollowTheAnnouncedCount) {
    const std::pair<uint32_t, uint64_t> cases[] = {
        {0, 256}, {3, 259}, {100001, 100257}, {SVN_LIST_MAX_LINES - 256, SVN_LIST_MAX_LINES},
        {SVN_LIST_MAX_LINES, SVN_LIST_MAX_LINES}, {UINT32_MAX, SVN_LIST_MAX_LINES},
    };
    for (auto [count, lines] : cases) {
        const ListingBounds b = listing_bounds(count);
        EXPECT_EQ(b.lines, lines) << count;
        EXPECT_EQ(b.bytes, lines * 512) << count;
    }
    EXPECT_GE(SVN_LIST_MAX_LINES, 10000000);
    EXPECT_EQ(listing_bounds(UINT32_MAX).bytes, SVN_LIST_MAX_BYTES);
}

TEST(ServerReply, CorpusKeepsTheProperties) {
    zelto::test::replay_corpus("server_reply", zelto::test::server_reply_properties);
}

}  // namespace
