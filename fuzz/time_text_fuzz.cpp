// Any text as a time text: every reader and converter ends without reading or writing
// outside its buffers, and the fixed-size outputs keep their sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "time_text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);  // stops at an inner NUL
    const char* t = text.c_str();

    struct tm tm;
    if (iso3307_to_tm(t, &tm)) {
        tm_to_timet(&tm);
        if (time_delta(t, t) != 0) __builtin_trap();
    }
    const time_t v = str2timet(t);

    char out[16];
    std::memset(out, 'x', sizeof out);
    local2gm(t, out);
    if (std::memchr(out, 0, sizeof out) == nullptr) __builtin_trap();
    std::memset(out, 'x', sizeof out);
    gm2local(t, out);
    if (std::memchr(out, 0, sizeof out) == nullptr) __builtin_trap();

    char small[14];
    timet2utc(small, static_cast<long>(v));
    gm2utc(small, static_cast<long>(v));
    if (std::memchr(small, 0, sizeof small) == nullptr) __builtin_trap();

    date2day(t);
    char date[9];
    day2date(static_cast<long>(v), date);
    if (std::memchr(date, 0, sizeof date) == nullptr) __builtin_trap();
    lt2gm(static_cast<long>(v));
    return 0;
}
