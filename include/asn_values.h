/* ASN.1 content octets to program values and back: OBJECT IDENTIFIER text, INTEGER as an
 * unsigned 32-bit value, the unused-bits octet of short BIT STRINGs, BMPString and
 * UniversalString as wide text. */
#ifndef ZELTO_ASN_VALUES_H
#define ZELTO_ASN_VALUES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Buffer sizes the unbounded forms assume: OID content (asn_setOID) and OID text
 * (asn_getOID: 256 characters, one more arc of up to 20 digits with its point, the 0). */
#define ASN_OID_CONTENT_MAX 128
#define ASN_OID_TEXT_MAX 278

/* Writes the DER content octets of the dotted OID text into out, which holds
 * ASN_OID_CONTENT_MAX octets. Returns their number, 0 for an empty text, or -1 when the
 * text is not an identifier (fewer than two arcs, first arc above 2, second arc of 40 or
 * more under 0 and 1, a negative arc or one of 2^64 and more, more than 64 arcs) or its
 * content does not fit. */
long asn_setOID(char* text, unsigned char* out);
/* The same into a buffer of outsize octets. */
long asn_setOID_n(const char* text, unsigned char* out, long outsize);

/* Writes the dotted text of OID content into out (ASN_OID_TEXT_MAX characters); returns
 * out, or null when len is 0 or out is null. Arcs are decoded as X.690 says (the first
 * subidentifier gives 0.x, 1.x or 2.x; arcs of any size). Once the text is longer than 256
 * characters, or when the next arc would not fit, no further arc is appended. */
char* asn_getOID(unsigned char* content, long len, char* out);
/* The same into a buffer of outsize characters (at least 2). */
char* asn_getOID_n(const unsigned char* content, long len, char* out, long outsize);
/* Length of the text asn_getOID makes; 0 when len is 0. */
long asn_sizeOID(unsigned char* content, long len);

/* Minimal INTEGER content of v (1 to 5 octets, a zero octet in front when the first one
 * has bit 0x80 set) into out, its length into len. */
void asn_int2asn(unsigned int v, unsigned char* out, long* len);
/* INTEGER content accumulated big-endian into 32 bits (leading octets of longer content
 * shift out; length 0 gives 0). Stores the value in *v when v is not null and returns it. */
unsigned int asn_asn2int(unsigned char* content, long len, unsigned int* v);
/* Unused-bits octet of a short BIT STRING whose last data octet is last: the number of its
 * trailing zero bits, 0 for the octet 0. */
unsigned char asn_get_unused_bits(unsigned char last);

/* Re-entrant tokeniser: with s null the scan continues at *save; leading delimiters are
 * skipped; returns the token (terminated in place) or null when none is left (then *save
 * becomes null). A null save gives null. */
char* asn_strtok(char* s, const char* delims, char** save);

/* n wide characters to 2n octets of BMPString (high octet first, low 16 bits of each). */
unsigned char* wchar2bmp(wchar_t* in, long n, unsigned char* out);
/* n wide characters to 4n octets of UniversalString (high octet first). */
unsigned char* wchar2uni(wchar_t* in, long n, unsigned char* out);
/* len / 2 (len / 4) wide characters from BMPString (UniversalString) octets; a trailing
 * partial group is ignored; no terminating character is written. */
wchar_t* bmp2wchar(unsigned char* in, long len, wchar_t* out);
wchar_t* uni2wchar(unsigned char* in, long len, wchar_t* out);

#ifdef __cplusplus
}
#endif

#endif
