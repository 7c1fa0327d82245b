// Replays the committed fuzz corpora and crash reproducers (fuzz/corpus/<target>/) through
// the properties the fuzz targets check.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fuzz_properties.h"
#include "support/pki_fixtures.h"

namespace {

template <typename Property>
void replay(const std::string& target, Property property) {
    const std::filesystem::path dir = std::filesystem::path(ZELTO_SOURCE_DIR) / "fuzz" / "corpus" / target;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const auto data = zelto::test::read_file(entry.path().string());
        EXPECT_TRUE(property(data.data(), data.size())) << entry.path();
        ++files;
    }
    EXPECT_GT(files, 0);
}

}  // namespace

TEST(FuzzCorpus, Asn1Tree) { replay("asn1_tree", zelto::test::asn1_tree_properties); }
TEST(FuzzCorpus, Utf8Decode) { replay("utf8_decode", zelto::test::utf8_properties); }
TEST(FuzzCorpus, CodepageDecode) { replay("codepage_decode", zelto::test::single_byte_properties); }
