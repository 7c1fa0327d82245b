// The listing-line conversions with the current time given by the caller. The exported
// functions of listing_line.h pass time(nullptr); tests and the fuzz target pass a fixed
// clock so that the seven-day and previous-year rules are reproducible.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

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

// The line of node as VNode2Str writes it, for the moment now. False (out untouched) when
// the node gets no line.
bool format_listing_line(const VNode& node, int mode, time_t now, std::string& out);

// Str2VNode for the moment now.
int parse_listing_line(const char* line, VNode* node, time_t now);

// _strs2timet for the moment now.
long fields_to_time(const char* month, const char* day, const char* timeText, int* frac, time_t now);

}  // namespace zelto::listing
