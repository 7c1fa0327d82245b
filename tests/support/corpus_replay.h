// Replays a committed fuzz corpus (fuzz/corpus/<target>/) through the property its fuzz
// target checks. For test programs built with ZELTO_SOURCE_DIR.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/pki_fixtures.h"

namespace zelto::test {

template <typename Property>
void replay_corpus(const std::string& target, Property property) {
    const std::filesystem::path dir = std::filesystem::path(ZELTO_SOURCE_DIR) / "fuzz" / "corpus" / target;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const auto data = read_file(entry.path().string());
        EXPECT_TRUE(property(data.data(), data.size())) << entry.path();
        ++files;
    }
    EXPECT_GT(files, 0);
}

}  // namespace zelto::test
