// Replays the committed fuzz corpora and crash reproducers (fuzz/corpus/<target>/) through
// the properties the fuzz targets check.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fuzz/corpus_replay.h"
#include "support/fuzz/fuzz_properties.h"
#include "support/pki/pki_fixtures.h"

namespace {

using zelto::test::replay_corpus;

}  // namespace

TEST(FuzzCorpus, Asn1Tree) { replay_corpus("asn1_tree", zelto::test::asn1_tree_properties); }
TEST(FuzzCorpus, Utf8Decode) { replay_corpus("utf8_decode", zelto::test::utf8_properties); }
TEST(FuzzCorpus, CodepageDecode) { replay_corpus("codepage_decode", zelto::test::single_byte_properties); }
