// Replays the committed corpora of the enveloped-packet and signed-message fuzz targets
// through the properties the targets check.
#include <gtest/gtest.h>

#include "support/properties/cms_profile_fuzz_properties.h"
#include "support/fuzz/corpus_replay.h"

TEST(CmsProfileFuzzCorpus, Packet) { zelto::test::replay_corpus("cms_packet", zelto::test::cms_packet_properties); }
TEST(CmsProfileFuzzCorpus, SignedMessage) {
    zelto::test::replay_corpus("cms_signed_msg", zelto::test::cms_signed_msg_properties);
}
