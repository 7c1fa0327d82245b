// Hex text helpers for test expectations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelto::test {

// Each byte becomes two lowercase digits, high nibble first: 0xA5 gives "a5".
inline std::string to_hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
inline std::string to_hex(const std::vector<uint8_t>& v) { return to_hex(v.data(), v.size()); }

// Reads digit pairs; a space moves the index back one so the next pair starts right after it: "0a
// 0B" gives {0x0a, 0x0b}. A trailing odd digit is dropped.
inline std::vector<uint8_t> from_hex(const std::string& s) {
    std::vector<uint8_t> out;
    auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        if (s[i] == ' ') { --i; continue; }
        out.push_back(static_cast<uint8_t>(nib(s[i]) << 4 | nib(s[i + 1])));
    }
    return out;
}

}  // namespace zelto::test
