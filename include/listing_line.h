/* Listing lines of the message server: one text line per node in answer to LIST V and
 * LIST P. A line has nine blank-separated fields, written with
 * "%s %3d %-8s %-8s %8llu %s %2d %s %s": type and permissions (10 characters), link count,
 * owner, group, size, month name, day, time text and the name (the rest of the line, blanks
 * included; a directory's name ends in "/"; a priority listing appends " *[p]").
 *
 * The time text is the year ("%5d") for times more than 180 days old or in the future, the
 * hour and minute ("%02d:%02d") for times more than 7 days old, else a five-character time
 * code in the alphabet vAlfBase64 that keeps the time of day to 1/10000 of a second:
 * v = (second + 60 * minute + 3600 * hour) * 10000 + fraction, lowest six bits first.
 *
 * The internal time text of the conversions is 18 digits: "%4d%02d%02d%02d%02d%02d%04d"
 * (year, month, day, hour, minute, second, fraction in units of 100 microseconds). All times
 * are local times. */
#ifndef ZELTO_LISTING_LINE_H
#define ZELTO_LISTING_LINE_H

#include "vnodes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Shortest and longest line the reader accepts. */
#define LISTING_LINE_MIN 56
#define LISTING_LINE_MAX 511
/* Size of a buffer that holds any line VNode2Str writes. */
#define LISTING_LINE_SIZE (LISTING_LINE_MAX + 1)

/* Results of Str2VNode. */
#define LISTING_OK 0
#define LISTING_ERR_LENGTH 1  /* line shorter than 56 or longer than 511 characters */
#define LISTING_ERR_FIELDS 2  /* not nine fields, or no name left after the suffixes */
#define LISTING_ERR_TYPE 3    /* first field not 10 characters */
/* Memory for the node's texts ran out: VN_ERR_ALLOC (125) of vnode_codes.h. */

/* The 64 characters of the time code, digit values 0..63. */
extern const char* const vAlfBase64;

/* Writes the line of node into out (LISTING_LINE_SIZE bytes) and returns out. mode above 2
 * appends the priority suffix: the node's priority when it is 1..5, else 3. Nothing is
 * written (out keeps its contents) for a node that is neither a directory, a regular file
 * nor a symbolic link, whose time has no local calendar date, or whose line would be longer
 * than LISTING_LINE_MAX (the reader refuses such lines); set out[0] to NUL first to tell. */
char* VNode2Str(VNode* node, char* out, int mode);

/* Parses a line into node: LISTING_OK with every field of node set (name, owner and group
 * allocated with malloc; the previous contents are overwritten, not freed), or one of the
 * LISTING_ERR codes / VN_ERR_ALLOC with node untouched. */
int Str2VNode(const char* line, VNode* node);

/* When name is at least 6 characters long and ends with " *[d]" (d one of 1..5), cuts those
 * five characters off in place and returns d; otherwise returns 3 and leaves name as it is. */
int lst_get_priority(char* name);

/* The 18-digit text of t in local time with frac (0..9999) as its last four digits; out
 * holds 19 bytes. out is "" when t has no local date with a four-digit year or frac is out
 * of range. Returns out. */
char* _timet2str(char* out, long t, int frac);

/* Reads an 18-digit text, adds yearDelta to its year and converts it as a local time; a
 * time that falls into a daylight-saving change is settled by one hour. *frac (when frac is
 * not NULL) receives the last four digits. -1 (and *frac 0) when text does not start with
 * 18 digits. */
long _str2timet(const char* text, int yearDelta, int* frac);

/* Fields 6 to 8 of a line (month name, day, time text) as seconds since the epoch, the
 * fraction into *frac (when not NULL). Parts that cannot be read keep the current local
 * date and time; a date without a year that would lie in the future is taken from the
 * previous year (an explicit year is kept as written). */
long _strs2timet(char* month, char* day, char* timeText, int* frac);

#ifdef __cplusplus
}
#endif

#endif
