// Protected replies checked after a real key exchange, through the properties of the reply
// fuzz target.
#include <gtest/gtest.h>

#include <string>

#include "support/properties/auth_reply_fuzz_properties.h"
#include "support/fuzz/corpus_replay.h"
#include "support/pki/gost_pki.h"

namespace {

// The committed corpus of the reply fuzz target, and a few lines around the size limits.
TEST(TauthReplies, HoldTheFuzzTargetsProperties) {
    ASSERT_TRUE(zelto::test::loadGostEngine());
    zelto::test::AuthPair pair(std::string(ZELTO_BINARY_DIR) + "/tests/provider/libkesra-standin.so");
    ASSERT_TRUE(pair.ready());
    zelto::test::replay_corpus("auth_reply", [&](const uint8_t* d, size_t n) {
        return zelto::test::auth_reply_properties(pair, d, n);
    });
    for (size_t n : {0, 7, 8, 18, 19, TAUTH_MAX_REPLY - 11, TAUTH_MAX_REPLY - 10, TAUTH_MAX_REPLY + 5}) {
        const std::string s(n, 'x');
        EXPECT_TRUE(zelto::test::auth_reply_properties(pair, reinterpret_cast<const uint8_t*>(s.data()), s.size()))
            << n;
    }
}

}  // namespace
