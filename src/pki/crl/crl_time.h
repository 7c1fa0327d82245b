// Revocation times as text: what the CRL builder stores for a 13- or 15-character date and
// the 15-character form handed out for a stored UTCTime or GeneralizedTime.
#pragma once

#include <cstddef>
#include <cstring>

namespace zelto::pki {

struct StoredTime {
    unsigned char tag = 0;   // 0x17 UTCTime or 0x18 GeneralizedTime
    const char* text = nullptr;
    size_t len = 0;
};

inline bool valid_time_text(const char* date) {
    if (!date) return false;
    const size_t n = std::strlen(date);
    return n == 13 || n == 15;
}

// A UTCTime covers the years 1950-2049 only; other 15-character dates stay GeneralizedTime.
inline bool store_time(const char* date, StoredTime& st) {
    if (!valid_time_text(date)) return false;
    const size_t n = std::strlen(date);
    if (n == 13) {
        st = {0x17, date, 13};
    } else if (std::strncmp(date, "1950", 4) >= 0 && std::strncmp(date, "2050", 4) < 0) {
        st = {0x17, date + 2, 13};
    } else {
        st = {0x18, date, 15};
    }
    return true;
}

// The 15-character form (16 bytes with the NUL) of a stored time: a 13-character UTCTime
// gets its century, 19 for the years 50-99 and 20 for 00-49. Other lengths are copied as
// they stand, cut to 15 characters.
inline void long_time(const unsigned char* text, long len, char* out) {
    if (len == 13) {
        const bool past = text[0] >= '5';
        out[0] = past ? '1' : '2';
        out[1] = past ? '9' : '0';
        std::memcpy(out + 2, text, 13);
        out[15] = '\0';
        return;
    }
    const size_t n = len < 0 ? 0 : (len > 15 ? 15 : static_cast<size_t>(len));
    if (n) std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace zelto::pki
