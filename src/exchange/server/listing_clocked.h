// The listing-line conversions with the current time given by the caller. The exported
// functions of listing_line.h pass time(nullptr); tests and the fuzz target pass a fixed
// clock so that the seven-day and previous-year rules are reproducible.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "vnodes.h"

namespace zelto::listing {

// "Jan" to "Dec".
extern const char* const kMonthNames[12];

// Local calendar record of t (reentrant in the thread-safe builds).
bool local_tm(time_t t, struct tm& out);

// Five characters of the time code of v (below 2^30), lowest six bits first.
void encode_time_code(uint32_t v, char out[5]);
// The value of a five-character time code; false for a character outside the alphabet.
bool decode_time_code(const char* text, uint32_t& v);

// The clock of one listing: the moment now with its local calendar record, read once, and the
// seconds of the local days the listing's lines name. A day without a change of the UTC
// offset within a day around it is converted once and its times found by adding seconds, so
// that a long listing costs a few calendar conversions, not several per line (mktime asks
// the system for the zone on every call). Other days (an offset change near them, a date
// the calendar normalises) are converted time by time, exactly as _str2timet does.
// A clock for a single line converts its time directly: the table of days would cost more
// than it saves. So does a listing's clock when there is no memory for the table.
class ListingClock {
public:
    enum class Use { Listing, SingleLine };
    explicit ListingClock(time_t now, Use use = Use::Listing);
    ListingClock(const ListingClock&) = delete;
    ListingClock& operator=(const ListingClock&) = delete;

    time_t now() const { return now_; }
    // The local calendar record of now; false when now has none.
    bool current(struct tm& out) const;
    // _str2timet of year-month-day hour:minute:second (the fraction plays no part).
    long seconds(int year, int month, int day, int hour, int minute, int second);

private:
    struct Day {
        int key = -1;
        long midnight = 0;
        bool linear = false;
    };
    static constexpr int kDays = 512;
    static bool steady_day(long t, int year, int month, int day);

    time_t now_;
    struct tm cur_ {};
    bool curOk_;
    bool cacheDays_;
    std::unique_ptr<Day[]> days_;
};

// The line of node as VNode2Str writes it, for the moment now. False (out untouched) when
// the node gets no line.
bool format_listing_line(const VNode& node, int mode, time_t now, std::string& out);

// Str2VNode for the moment of clock (one clock serves every line of a listing), or of now.
int parse_listing_line(const char* line, VNode* node, ListingClock& clock);
int parse_listing_line(const char* line, VNode* node, time_t now);

// _strs2timet for the moment of clock (the fields as views into a line), or of now.
long fields_to_time(std::string_view month, std::string_view day, std::string_view timeText, int* frac,
                    ListingClock& clock);
long fields_to_time(const char* month, const char* day, const char* timeText, int* frac, time_t now);

}  // namespace zelto::listing
