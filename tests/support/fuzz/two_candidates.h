// The input of the targets that read two DER candidates: a 2-octet big-endian length, the
// first candidate of that length (cut to what the input holds), then the second.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelto::test {

struct TwoCandidates {
    const uint8_t* a = nullptr;
    size_t first = 0;
    const uint8_t* b = nullptr;
    size_t second = 0;
};

// false for an input shorter than the length octets.
inline bool split_two_candidates(const uint8_t* data, size_t size, TwoCandidates& out) {
    if (size < 2) return false;
    out.first = static_cast<size_t>(data[0]) << 8 | data[1];
    if (out.first > size - 2) out.first = size - 2;
    out.a = data + 2;
    out.b = out.a + out.first;
    out.second = size - 2 - out.first;
    return true;
}

}  // namespace zelto::test
