// Replays the committed proxy reply corpus through the properties of its fuzz target.
#include <gtest/gtest.h>

#include "support/fuzz/corpus_replay.h"
#include "support/properties/proxy_reply_fuzz_properties.h"

TEST(FuzzCorpus, ProxyReply) { zelto::test::replay_corpus("proxy_reply", zelto::test::proxy_reply_properties); }
