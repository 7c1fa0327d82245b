/* Time conversions between time_t, calendar records and the time texts of certificates
 * and CRLs: the 15-character form "YYYYMMDDhhmmssZ", the 13-character form "YYMMDDhhmmssZ",
 * the same without "Z", and "YYYY-MM-DD hh:mm:ss" on input. The "Z" forms are read and
 * written in local time unless a function says UTC ("Z" is part of the layout only). */
#ifndef ZELTO_TIME_TEXT_H
#define ZELTO_TIME_TEXT_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 for a leap year of the Gregorian calendar, else 0. */
int is_odd_year(int year);
/* Seconds since 1970 of the calendar record taken as UTC, no time zone applied; 0 for NULL. */
time_t tm_to_timet(struct tm* t);
/* Fills t (zeroed first) from a time text of 12, 13, 14, 15 or 19 characters; a two-digit
 * year below 50 is 20xx, else 19xx. NULL for any other length. */
struct tm* iso3307_to_tm(const char* text, struct tm* t);
/* time_t of a time text read as local time (also when it ends in "Z"), with the hour
 * corrected when daylight saving is in force. */
time_t str2timet(const char* text);
/* The 15-character form of t in local time / in UTC; buf holds 16 bytes. */
char* timet2str(char* buf, long t);
char* gm2str(char* buf, long t);
/* The 13-character form of t in local time / in UTC; buf holds 14 bytes. */
char* timet2utc(char* buf, long t);
char* gm2utc(char* buf, long t);
/* t moved back by the local offset from UTC: formatting the result as local time shows the
 * UTC clock of t. */
long lt2gm(long t);
/* The UTC 15-character form of a local time text / the local form of a UTC text. */
char* local2gm(const char* localText, char* out);
char* gm2local(const char* utcText, char* out);
/* Day number of an 8-digit date "YYYYMMDD" (local midnight / 86400 + 1); 0 when the first
 * 8 characters are not all digits. */
long date2day(const char* text);
/* The local date "YYYYMMDD" of a day number (0: today); out holds 9 bytes. */
char* day2date(long day, char* out);
/* Seconds from a to b; 0 when negative, NULL or not a time text. */
long time_delta(const char* a, const char* b);

#ifdef __cplusplus
}
#endif

#endif
