/* 8-bit text in five code pages, wide text (32-bit code points), UTF-8 and little-endian
 * UTF-16. Code pages: 0 ISO 8859-1, 1 Windows-1251 with the Kazakh letters (the default),
 * 2 KOI8-R, 3 Windows-1251, 4 KZ-1048; -1 chooses automatically when converting from UTF-8
 * or wide text (the first of Kazakh Windows-1251, Windows-1251, KZ-1048, KOI8-R that holds
 * every character, else ISO 8859-1). A character missing from the chosen page is written
 * as '?'. */
#ifndef ZELTO_CODEPAGE_H
#define ZELTO_CODEPAGE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CP_ISO8859_1 0
#define CP_CP1251_KZ 1
#define CP_KOI8_R 2
#define CP_CP1251 3
#define CP_KZ1048 4
#define CP_AUTO (-1)

/* Decodes one UTF-8 character at s (null reads as ""), storing it in *out when out is not
 * null; returns its length in octets, or -1 (bad lead octet, overlong form, the leads C0
 * and C1, a missing continuation octet). Sequences of up to six octets are read. */
int utf8_to_wc(wchar_t* out, const char* s);
/* Decodes UTF-8 text (null reads as ""); with out null only counts; otherwise stops after
 * count characters and writes a 0 when room is left. Returns the number of characters, or
 * -1 on an invalid sequence (out then holds the characters before it). */
int utf2wcs(const char* s, wchar_t* out, int count);
/* Encodes one character in at most count octets (1 to 3 up to U+FFFF, 4 up to U+10FFFF;
 * other values and surrogates as U+FFFD). With out null returns the length it needs;
 * otherwise the octets written, 0 when count is too small. */
int wc_to_utf8(char* out, wchar_t c, int count);
/* Encodes wide text (null reads as empty). With out null returns the length needed.
 * Otherwise characters are written while they fit in count octets; when all fit and room
 * is left a 0 follows and their length is returned; when the last one fits exactly no 0 is
 * written; when one does not fit the rest of the buffer is zero-filled and count returned. */
int wcs2utf(const wchar_t* in, char* out, int count);

/* 8-bit text to wide text through code page cp; out gets strlen(s) + 1 characters. */
wchar_t* str2wcs_cp(const char* s, wchar_t* out, int cp);
wchar_t* str2wcs(const char* s, wchar_t* out);
/* 8-bit text to UTF-8 into a buffer of size octets; the text is cut at a character
 * boundary so that it and its terminating 0 fit, and the rest of the buffer is zero-filled.
 * A null out gives a constant empty text. */
char* str2utf_cp_n(const char* s, char* out, size_t size, int cp);
/* The same into a buffer of 2 * strlen(s) + 1 octets (the caller's contract). */
char* str2utf_cp(const char* s, char* out, int cp);
char* str2utf(const char* s, char* out);
/* UTF-8 to 8-bit text in code page cp (-1 automatic); out holds strlen(s) + 1 octets.
 * Text that is not UTF-8 is copied unchanged. */
char* utf2str_cp(const char* s, char* out, int cp);
char* utf2str(const char* s, char* out);
/* len wide characters (-1: up to the terminating 0) to one octet each in code page cp (0 to
 * 4; any other number automatic), then a 0. */
char* wcs2str_cp(const wchar_t* in, int len, char* out, int cp);
char* wcs2str(const wchar_t* in, int len, char* out);

/* Little-endian UTF-16 octets to len / 2 characters (no terminator; U+0D00, a carriage
 * return with its octets swapped, becomes U+000D); returns len / 2. */
int bin2wcs(const unsigned char* in, int len, wchar_t* out);
/* n characters to 2n octets of little-endian UTF-16 (low 16 bits of each); returns n. */
int wcs2bin(const wchar_t* in, int n, unsigned char* out);

/* Undoes the escapes \" \' \0 \\ \a \b \f \n \r \t \v in place; a backslash before any other
 * character is kept with it, one at the very end is kept. */
char* str_back_slashes_unescape(char* s);
wchar_t* wcs_back_slashes_unescape(wchar_t* s);

/* True when s is non-empty UTF-8: leads 00-7F, C2-DF, E0-EF, F0-F4 with continuation octets
 * 80-BF; a sequence cut short by the end of the text is not well-formed (a cp1251 text that
 * ends in one of those leads is 8-bit text). */
int isUtf8(const char* s);

/* When s is UTF-8, replaces it in place by its 8-bit form; returns s. */
char* anyToStr(char* s);
/* When s is not UTF-8, replaces it in place by its UTF-8 form, which must fit in
 * 2 * strlen(s) + 1 octets; returns s. */
char* anyToUtf8(char* s);
/* The same within a buffer of size octets (the text is cut at a character boundary). */
char* anyToUtf8_n(char* s, size_t size);

#ifdef __cplusplus
}

/* isUtf8 on the first len octets. */
bool isUtf8(const char* s, unsigned long len);
#endif

#endif
