// The order of serial numbers as the integers they denote: content octets without redundant
// leading sign octets, shorter first, then byte by byte.
#pragma once

#include <cstdint>
#include <cstring>

namespace zelto::pki {

struct SerialView {
    const uint8_t* bytes;
    long len;
};

// Drops leading octets that only repeat the sign (00 before a clear top bit, FF before a
// set one), so that equal integers have equal octets.
inline SerialView canonical_serial(const uint8_t* p, long len) {
    SerialView s{p, p ? len : 0};
    while (s.len > 1 && ((s.bytes[0] == 0x00 && !(s.bytes[1] & 0x80)) || (s.bytes[0] == 0xFF && (s.bytes[1] & 0x80)))) {
        ++s.bytes;
        --s.len;
    }
    return s;
}

inline int compare_serials(SerialView a, SerialView b) {
    if (a.len != b.len) return a.len < b.len ? -1 : 1;
    if (a.len <= 0) return 0;
    return std::memcmp(a.bytes, b.bytes, static_cast<size_t>(a.len));
}

// The first eight canonical octets as a big-endian number (zero-padded): within one length
// it orders serials as compare_serials does, up to ties among longer serials.
inline uint64_t serial_prefix(SerialView s) {
    uint64_t v = 0;
    for (long i = 0; i < 8; ++i) v = (v << 8) | (i < s.len ? s.bytes[i] : 0);
    return v;
}

}  // namespace zelto::pki
