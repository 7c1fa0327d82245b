// Time conversions between time_t, calendar records and certificate/CRL time texts.
#include "time_text.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

const int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Calendar conversions: reentrant in the thread-safe builds; the single-threaded build uses
// the classic conversions and copies their result.
bool to_local(time_t t, struct tm* out) {
#if ZELTO_THREAD_SAFE
    return localtime_r(&t, out) != nullptr;
#else
    const struct tm* r = localtime(&t);
    if (!r) return false;
    *out = *r;
    return true;
#endif
}

bool to_utc(time_t t, struct tm* out) {
#if ZELTO_THREAD_SAFE
    return gmtime_r(&t, out) != nullptr;
#else
    const struct tm* r = gmtime(&t);
    if (!r) return false;
    *out = *r;
    return true;
#endif
}

// Writes a calendar record in the layout of a time text of the given length (the "Z" of the
// 13- and 15-character forms left out). False for a length without a layout.
bool render(const struct tm& t, size_t len, char* out, size_t size) {
    const int year = t.tm_year + 1900;
    switch (len) {
    case 14:
    case 15:
        std::snprintf(out, size, "%4d%02d%02d%02d%02d%02d", year, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                      t.tm_sec);
        return true;
    case 12:
    case 13:
        std::snprintf(out, size, "%02d%02d%02d%02d%02d%02d", year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                      t.tm_min, t.tm_sec);
        return true;
    case 19:
        std::snprintf(out, size, "%4d-%02d-%02d %02d:%02d:%02d", year, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                      t.tm_sec);
        return true;
    default:
        return false;
    }
}

// Copies a formatted text into the caller's fixed-size buffer (size bytes with the NUL): a
// year beyond four digits must not write past it.
char* put_bounded(char* buf, size_t size, const char* text) {
    size_t n = std::strlen(text);
    if (n >= size) n = size - 1;
    std::memcpy(buf, text, n);
    buf[n] = '\0';
    return buf;
}

char* write_15(char* buf, const struct tm* t) {
    if (!t) return put_bounded(buf, 16, "");
    char text[80];
    std::snprintf(text, sizeof text, "%4d%02d%02d%02d%02d%02dZ", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday,
                  t->tm_hour, t->tm_min, t->tm_sec);
    return put_bounded(buf, 16, text);
}

char* write_13(char* buf, const struct tm* t) {
    if (!t) return put_bounded(buf, 14, "");
    char text[80];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", (t->tm_year + 1900) % 100, t->tm_mon + 1,
                  t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
    return put_bounded(buf, 14, text);
}

}  // namespace

extern "C" {

int is_odd_year(int year) { return (year % 400 == 0 || (year % 4 == 0 && year % 100 != 0)) ? 1 : 0; }

time_t tm_to_timet(struct tm* t) {
    if (!t) return 0;
    // A month outside 0-11 (from a text like "...00...") is carried into the year, so the
    // table lookup stays inside the table.
    long long year = t->tm_year;
    long long mon = t->tm_mon;
    year += mon / 12;
    mon %= 12;
    if (mon < 0) {
        mon += 12;
        year -= 1;
    }
    long long days = (year - 70) * 365 + (year - 69) / 4 + kDaysBeforeMonth[mon];
    if (mon > 1 && is_odd_year(static_cast<int>(year + 1900))) days += 1;
    days += t->tm_mday - 1;
    return static_cast<time_t>(((days * 24 + t->tm_hour) * 60 + t->tm_min) * 60 + t->tm_sec);
}

struct tm* iso3307_to_tm(const char* text, struct tm* t) {
    if (!t) return nullptr;
    std::memset(t, 0, sizeof *t);
    if (!text) return nullptr;
    int year = 0, mon = 0, day = 0, hour = 0, min = 0, sec = 0;
    switch (std::strlen(text)) {
    case 12:
    case 13:
        std::sscanf(text, "%2d%2d%2d%2d%2d%2d", &year, &mon, &day, &hour, &min, &sec);
        year += year < 50 ? 2000 : 1900;
        break;
    case 14:
    case 15:
        std::sscanf(text, "%4d%2d%2d%2d%2d%2d", &year, &mon, &day, &hour, &min, &sec);
        break;
    case 19:
        std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d", &year, &mon, &day, &hour, &min, &sec);
        break;
    default:
        return nullptr;
    }
    t->tm_year = year - 1900;
    t->tm_mon = mon - 1;
    t->tm_mday = day;
    t->tm_hour = hour;
    t->tm_min = min;
    t->tm_sec = sec;
    return t;
}

time_t str2timet(const char* text) {
    struct tm t;
    const bool known = iso3307_to_tm(text, &t) != nullptr;
    t.tm_isdst = 0;
    time_t r = mktime(&t);
    if (!known || r == static_cast<time_t>(-1)) return r;
    // mktime took the clock as standard time; when the rendering of the result differs from
    // the text by the daylight-saving hour, move it back to the clock of the text.
    struct tm back;
    if (!to_local(r, &back)) return r;
    const size_t len = std::strlen(text);
    char rendered[96];
    if (!render(back, len, rendered, sizeof rendered)) return r;
    const size_t digits = (len == 13 || len == 15) ? len - 1 : len;
    const int c = std::strncmp(rendered, text, digits);
    if (c < 0)
        r += 3600;
    else if (c > 0)
        r -= 3600;
    return r;
}

char* timet2str(char* buf, long t) {
    struct tm lt;
    return write_15(buf, to_local(static_cast<time_t>(t), &lt) ? &lt : nullptr);
}

char* gm2str(char* buf, long t) {
    struct tm ut;
    return write_15(buf, to_utc(static_cast<time_t>(t), &ut) ? &ut : nullptr);
}

char* timet2utc(char* buf, long t) {
    struct tm lt;
    return write_13(buf, to_local(static_cast<time_t>(t), &lt) ? &lt : nullptr);
}

char* gm2utc(char* buf, long t) {
    struct tm ut;
    return write_13(buf, to_utc(static_cast<time_t>(t), &ut) ? &ut : nullptr);
}

char* local2gm(const char* localText, char* out) { return gm2str(out, static_cast<long>(str2timet(localText))); }

long lt2gm(long t) {
    char local[16], utc[16];
    timet2str(local, t);
    local2gm(local, utc);
    return static_cast<long>(str2timet(utc));
}

char* gm2local(const char* utcText, char* out) {
    const long t = static_cast<long>(str2timet(utcText));
    return timet2str(out, 2 * t - lt2gm(t));
}

long date2day(const char* text) {
    if (!text) return 0;
    for (int i = 0; i < 8; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
    int year = 0, mon = 0, day = 0;
    std::sscanf(text, "%04d%02d%02d", &year, &mon, &day);
    struct tm t;
    std::memset(&t, 0, sizeof t);
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    return static_cast<long>(mktime(&t)) / 86400 + 1;
}

char* day2date(long day, char* out) {
    struct tm lt;
    if (day > LONG_MAX / 86400 || day < LONG_MIN / 86400 ||
        !to_local(day ? static_cast<time_t>(day) * 86400 : time(nullptr), &lt))
        return put_bounded(out, 9, "");
    char text[48];
    std::snprintf(text, sizeof text, "%04d%02d%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    return put_bounded(out, 9, text);
}

long time_delta(const char* a, const char* b) {
    struct tm ta, tb;
    if (!iso3307_to_tm(a, &ta) || !iso3307_to_tm(b, &tb)) return 0;
    const long d = static_cast<long>(tm_to_timet(&tb) - tm_to_timet(&ta));
    return d < 0 ? 0 : d;
}

}  // extern "C"
