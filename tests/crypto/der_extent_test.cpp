#include "crypto/messages/der_extent.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelto {
namespace {

TEST(DerSequenceExtent, HeaderFormsAndBounds) {
    struct Case {
        std::vector<uint8_t> bytes;
        size_t extent;
    } cases[] = {
        {{0x30, 0x00}, 2},
        {{0x30, 0x02, 1, 2, 0xFF}, 4},                 // trailing bytes are not counted
        {{0x30, 0x03, 1, 2}, 0},                       // contents cut short
        {{0x30, 0x81, 0x01, 7}, 4},
        {{0x30, 0x82, 0x00, 0x01, 7}, 5},
        {{0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, 0},     // claims 4 GiB
        {{0x30, 0x85, 0, 0, 0, 0, 1, 7}, 0},           // length of more than four octets
        {{0x30, 0x80, 0, 0}, 0},                       // indefinite length
        {{0x31, 0x00}, 0},                             // not a SEQUENCE
        {{0x30}, 0},
        {{}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(der_sequence_extent(c.bytes.data(), c.bytes.size()), c.extent)
            << testing::PrintToString(c.bytes);
    }
    EXPECT_EQ(der_sequence_extent(nullptr, 10), 0u);
}

}  // namespace
}  // namespace zelto
