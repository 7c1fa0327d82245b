// Hand-built DER for tests: tlv(tag, content) and concatenation.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zelto::test {

using Bytes = std::vector<uint8_t>;

inline Bytes tlv(uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n <= 0xFF) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(n));
    } else {
        int octets = n <= 0xFFFF ? 2 : n <= 0xFFFFFF ? 3 : 4;
        out.push_back(static_cast<uint8_t>(0x80 | octets));
        for (int i = octets - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// One attribute of a name, 2.5.4.<last> (6 C, 10 O, 3 CN, 5 serialNumber), with a string of
// the given tag (0x13 PrintableString, 0x0C UTF8String, 0x1E BMPString).
inline Bytes name_attr(uint8_t last, uint8_t tag, const Bytes& value) {
    return tlv(0x30, cat({tlv(0x06, Bytes{0x55, 0x04, last}), tlv(tag, value)}));
}

}  // namespace zelto::test
