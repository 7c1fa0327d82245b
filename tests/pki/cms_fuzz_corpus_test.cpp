// Replays the committed corpus of the CMS loading fuzz target, every prefix of a signed
// message and every single-octet change of it through the properties the target checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/properties/cms_fuzz_properties.h"

namespace {

// Reads a whole file as octets; the extra parentheses stop the first argument being parsed as a
// function declaration.
std::vector<uint8_t> read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ZELTO_SOURCE_DIR must be a build-time definition that names the source tree.
const std::filesystem::path kCorpus = std::filesystem::path(ZELTO_SOURCE_DIR) / "fuzz" / "corpus" / "cms_load";

}  // namespace

TEST(CmsFuzzCorpus, Replay) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
        const std::vector<uint8_t> data = read(entry.path());
        EXPECT_TRUE(zelto::test::cms_load_properties(data.data(), data.size())) << entry.path();
        TCMS cms;
        EXPECT_GE(cms.SetCMSFull(data.data(), static_cast<long>(data.size())), 0) << entry.path();
        ++files;
    }
    // Stops an empty corpus directory from letting the test pass with nothing checked.
    EXPECT_GT(files, 0);
}

TEST(CmsFuzzCorpus, PrefixesAndChangedOctetsOfASignedMessage) {
    for (const char* seed : {"signed-nocerts.der", "signed-keyid-stream.ber"}) {
        SCOPED_TRACE(seed);
        const std::vector<uint8_t> der = read(kCorpus / seed);
        ASSERT_FALSE(der.empty());
        for (size_t n = 0; n < der.size(); ++n) {
            TCMS cms;
            // Every strict prefix, from 0 octets up to one short of the whole message, must be
            // refused with a negative code.
            EXPECT_LT(cms.SetCMSFull(der.data(), static_cast<long>(n)), 0) << n;
            EXPECT_TRUE(zelto::test::cms_load_properties(der.data(), n)) << n;
            std::vector<uint8_t> changed = der;
            // XOR with 0x41 always changes the octet at n, flipping two of its bits.
            changed[n] ^= 0x41;
            EXPECT_TRUE(zelto::test::cms_load_properties(changed.data(), changed.size())) << n;
        }
    }
}
