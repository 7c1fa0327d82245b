// Replays every file of a committed fuzz corpus (fuzz/corpus/<target>/) through a property.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zelto::test {

// The property is given a pointer and size and returns true when the input passes. Each file is
// read whole in binary, and a failure names its path.
template <typename Property>
void replay_corpus(const std::string& target, Property property) {
    const std::filesystem::path dir = std::filesystem::path(ZELTO_SOURCE_DIR) / "fuzz" / "corpus" / target;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(property(data.data(), data.size())) << entry.path();
        ++files;
    }
    // A directory with no files fails the test, so an emptied corpus does not count as passing.
    EXPECT_GT(files, 0);
}

}  // namespace zelto::test
