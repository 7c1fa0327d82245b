// Time texts of listing lines: the 18-digit internal text, the five-character time code and
// the month, day and time fields of a line.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>

#include "exchange/server/listing_clocked.h"
#include "foundation/asn1/byte_reader.h"
#include "listing_line.h"

const char* const vAlfBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace zelto::listing {

const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// Time codes below this value carry a time of day (the writer never exceeds 863,999,999;
// values up to a second past midnight are read as well).
constexpr uint32_t kTimeCodeLimit = 864010000;

// The seven numbers of an 18-digit time text.
struct TimeFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, frac = 0;
};

bool read_number(ByteReader& r, size_t digits, int& out) {
    const uint8_t* p = nullptr;
    if (!r.bytes(digits, p)) return false;
    int v = 0;
    for (size_t i = 0; i < digits; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    out = v;
    return true;
}

bool parse_time_text(const char* text, TimeFields& f) {
    if (!text) return false;
    ByteReader r(text, strnlen(text, 18));
    return read_number(r, 4, f.year) && read_number(r, 2, f.month) && read_number(r, 2, f.day) &&
           read_number(r, 2, f.hour) && read_number(r, 2, f.minute) && read_number(r, 2, f.second) &&
           read_number(r, 4, f.frac);
}

// The 18-digit text of the fields (without a range check: the fields come from a parse or
// from a calendar record with a four-digit year).
void render_time_text(const TimeFields& f, char out[19]) {
    // The modulo only tells the compiler each field's width; in-range fields are unchanged.
    auto digits = [](int v, unsigned mod) { return static_cast<unsigned>(v) % mod; };
    std::snprintf(out, 19, "%04u%02u%02u%02u%02u%02u%04u", digits(f.year, 10000), digits(f.month, 100),
                  digits(f.day, 100), digits(f.hour, 100), digits(f.minute, 100), digits(f.second, 100),
                  digits(f.frac, 10000));
}

// Value of a short field of decimal digits only; false for anything else.
bool small_number(std::string_view text, size_t max_digits, int& out) {
    if (text.empty() || text.size() > max_digits) return false;
    ByteReader r(text.data(), text.size());
    return read_number(r, text.size(), out);
}

// Digit values of the time code's alphabet, 64 for the other bytes.
struct CodeDigits {
    uint8_t value[256];
    CodeDigits() {
        std::memset(value, 64, sizeof value);
        for (uint8_t i = 0; i < 64; ++i) value[static_cast<uint8_t>(vAlfBase64[i])] = i;
    }
};

// Month number 1..12 of a month name, 0 for any other text.
int month_of(std::string_view name) {
    if (name.size() != 3) return 0;
    for (int i = 0; i < 12; ++i)
        if (std::memcmp(name.data(), kMonthNames[i], 3) == 0) return i + 1;
    return 0;
}

// A text of at most max bytes as a view (NULL as an empty one).
std::string_view bounded(const char* text, size_t max) { return text ? std::string_view(text, strnlen(text, max)) : std::string_view(); }

}  // namespace

bool local_tm(time_t t, struct tm& out) {
#if ZELTO_THREAD_SAFE
    return localtime_r(&t, &out) != nullptr;
#else
    const struct tm* r = localtime(&t);
    if (!r) return false;
    out = *r;
    return true;
#endif
}

void encode_time_code(uint32_t v, char out[5]) {
    for (int i = 0; i < 5; ++i) out[i] = vAlfBase64[(v >> (6 * i)) & 63];
}

bool decode_time_code(const char* text, uint32_t& v) {
    static const CodeDigits digits;
    uint32_t value = 0;
    for (int i = 4; i >= 0; --i) {
        const uint8_t d = digits.value[static_cast<uint8_t>(text[i])];
        if (d > 63) return false;
        value = (value << 6) | d;
    }
    v = value;
    return true;
}

namespace {

// _str2timet of fields whose year is already moved: the local time they name, settled by an
// hour when it falls into a daylight-saving change.
long convert_fields(const TimeFields& f) {
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    tm.tm_isdst = -1;
    long t = static_cast<long>(mktime(&tm));

    // A wall-clock time inside a daylight-saving change does not come back as written; move
    // it by the hour the change shifted. Dates that were out of range (a 31st of February)
    // come back as another date and are left as the system normalised them.
    char wanted[19];
    char back[19];
    render_time_text(f, wanted);
    _timet2str(back, t, f.frac);
    if (back[0] && std::strncmp(back, wanted, 8) == 0) {
        const int order = std::strcmp(back, wanted);
        if (order < 0)
            t += 3600;
        else if (order > 0)
            t -= 3600;
    }
    return t;
}

}  // namespace

ListingClock::ListingClock(time_t now, Use use)
    : now_(now), curOk_(local_tm(now, cur_)), cacheDays_(use == Use::Listing) {}

bool ListingClock::current(struct tm& out) const {
    if (curOk_) out = cur_;
    return curOk_;
}

long ListingClock::seconds(int year, int month, int day, int hour, int minute, int second) {
    TimeFields f;
    f.year = year;
    f.month = month;
    f.day = day;
    f.hour = hour;
    f.minute = minute;
    f.second = second;
    const bool plain = year >= 1000 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
                       hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60;
    if (!plain || !cacheDays_) return convert_fields(f);
    if (!days_) {
        days_.reset(new (std::nothrow) Day[kDays]);
        if (!days_) {
            cacheDays_ = false;  // no memory for the table: every time is converted by itself
            return convert_fields(f);
        }
    }
    // Month and day give the slot (32 * month + day is below 512); the year tells a day of
    // another year in the same slot.
    Day& d = days_[32 * month + day];
    const int key = year * kDays + 32 * month + day;
    if (d.key != key) {
        d.key = key;
        TimeFields midnight = f;
        midnight.hour = midnight.minute = midnight.second = 0;
        d.midnight = convert_fields(midnight);
        d.linear = steady_day(d.midnight, year, month, day);
    }
    if (!d.linear) return convert_fields(f);
    return d.midnight + 3600L * hour + 60L * minute + second;
}

// True when t is the local midnight of year-month-day and the UTC offset stays the same from
// a day before it to a day after the day it starts: then every wall-clock time of the day
// names exactly one moment, its midnight plus its seconds.
bool ListingClock::steady_day(long t, int year, int month, int day) {
    struct tm at;
    if (!local_tm(static_cast<time_t>(t), at) || at.tm_year + 1900 != year || at.tm_mon + 1 != month ||
        at.tm_mday != day || at.tm_hour || at.tm_min || at.tm_sec)
        return false;
    for (long probe : {-86400L, 43200L, 86399L, 2 * 86400L}) {
        struct tm other;
        if (!local_tm(static_cast<time_t>(t + probe), other) || other.tm_gmtoff != at.tm_gmtoff) return false;
    }
    return true;
}

long fields_to_time(std::string_view month, std::string_view day, std::string_view timeText, int* frac,
                    ListingClock& clock) {
    if (frac) *frac = 0;
    struct tm cur;
    if (!clock.current(cur)) return -1;
    TimeFields f;
    f.year = cur.tm_year + 1900;
    f.month = cur.tm_mon + 1;
    f.day = cur.tm_mday;
    f.hour = cur.tm_hour;
    f.minute = cur.tm_min;
    f.second = cur.tm_sec;
    const TimeFields today = f;
    const size_t time_len = timeText.size();

    bool explicit_year = false;
    int value = 0;
    if (time_len == 4 && small_number(timeText, 4, value) && value >= 1971 && value <= 2099) {
        f.year = value;
        // The first of January unless the month and day fields say otherwise (a month or
        // day of 0 would turn into a date of the year before).
        f.month = f.day = 1;
        f.hour = f.minute = f.second = 0;
        explicit_year = true;
    }
    if (const int m = month_of(month)) f.month = m;
    if (small_number(day, 2, value) && value >= 1 && value <= 31) f.day = value;

    const bool clock_form = time_len == 5 && timeText[2] == ':';
    if (clock_form) {
        if (small_number(timeText.substr(0, 2), 2, value) && value < 24) f.hour = value;
        if (small_number(timeText.substr(3, 2), 2, value) && value < 60) f.minute = value;
    }
    if (time_len != 5 || clock_form) {
        f.second = 0;
        f.frac = 0;
    } else {
        // The time code. Zero is midnight; an undecodable code keeps the current time of day.
        uint32_t v = 0;
        if (decode_time_code(timeText.data(), v) && v < kTimeCodeLimit) {
            f.frac = static_cast<int>(v % 10000);
            const int s = static_cast<int>(v / 10000);
            f.hour = s / 3600;
            f.minute = s % 3600 / 60;
            f.second = s % 60;
        }
    }

    long t = clock.seconds(f.year, f.month, f.day, f.hour, f.minute, f.second);
    // A listed time without a year is never in the future: it belongs to the previous year.
    if (!explicit_year && t > static_cast<long>(clock.now()) && (f.month != today.month || f.day != today.day))
        t = clock.seconds(f.year - 1, f.month, f.day, f.hour, f.minute, f.second);
    if (frac) *frac = f.frac;
    return t;
}

long fields_to_time(const char* month, const char* day, const char* timeText, int* frac, time_t now) {
    ListingClock clock(now, ListingClock::Use::SingleLine);
    // Longer texts than a field can be are not read further: they match no form anyway.
    return fields_to_time(bounded(month, 4), bounded(day, 3), bounded(timeText, 6), frac, clock);
}

}  // namespace zelto::listing

using namespace zelto::listing;

char* _timet2str(char* out, long t, int frac) {
    if (!out) return out;
    out[0] = '\0';
    struct tm tm;
    if (frac < 0 || frac > 9999 || !local_tm(static_cast<time_t>(t), tm)) return out;
    TimeFields f;
    f.year = tm.tm_year + 1900;
    if (f.year < 1000 || f.year > 9999) return out;
    f.month = tm.tm_mon + 1;
    f.day = tm.tm_mday;
    f.hour = tm.tm_hour;
    f.minute = tm.tm_min;
    f.second = tm.tm_sec;
    f.frac = frac;
    render_time_text(f, out);
    return out;
}

long _str2timet(const char* text, int yearDelta, int* frac) {
    TimeFields f;
    if (!parse_time_text(text, f) || yearDelta < -1000 || yearDelta > 1000) {
        if (frac) *frac = 0;
        return -1;
    }
    if (frac) *frac = f.frac;
    f.year += yearDelta;
    return convert_fields(f);
}

long _strs2timet(char* month, char* day, char* timeText, int* frac) {
    return fields_to_time(month, day, timeText, frac, time(nullptr));
}
