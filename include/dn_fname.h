/* DN file names, glob masks, host and mail names.
 *
 * A parsed DN becomes a file name safe in any directory: a prefix character, the type codes
 * root first, ".", then the values root first, each escaped by cn_encode, joined by "."
 * (prefix X and C=KZ;O=Org;CN=Ivan give Xcon.KZ.Org.Ivan). File and host names read back
 * into DN strings, and a DN template with stars becomes a glob mask. Every parse uses the
 * LDAP vocabulary; a type code outside it makes a function fail.
 *
 * Every function writes into the caller's buffer no more than its given size and returns
 * null (leaving the buffer empty) when the result does not fit. */
#ifndef ZELTO_DN_FNAME_H
#define ZELTO_DN_FNAME_H

#include <stddef.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "dn_info.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Digit symbols of the escapes (64, digit d at position d). */
extern const char alp_x[65];
/* Octets that need escaping, ascending, each table followed by "-" as a 65th entry:
 * ASCII other than letters, digits, "_" and "-" (escape "#"), 0x80-0xBF ("$"),
 * 0xC0-0xFF ("~"). */
extern const unsigned char alp_resh[65];
extern const unsigned char alp_dollar[65];
extern const unsigned char alp_tilda[65];
extern const char alp_h[17];

/* Longest file name fname2dn reads back: 31 parts. */
#define DN_FNAME_MAX_PARTS 31

char* dns2fname(const _DN_INFO* info, char prefix, char* out, size_t outsz);
/* mode 1: names one level below the record; mode 2: any number of levels below. */
char* dns2mglob(const _DN_INFO* info, char prefix, int mode, char* out, size_t outsz);
char* dns2host(const _DN_INFO* info, char* out, size_t outsz);
char* dns2mail(const _DN_INFO* info, char* out, size_t outsz);
char* dn2fname(const char* dn, char prefix, char* out, size_t outsz);
char* dn2mglob(const char* dn, char prefix, int mode, char* out, size_t outsz);
char* dn2host(const char* dn, char* out, size_t outsz);
char* dn2mail(const char* dn, char* out, size_t outsz);
/* fname2dn and host2dn decode escaped separators into DN structure: their output is not safe
 * to use as an identity (see docs/foundation.md). */
char* fname2dn(const char* fname, char* out, size_t outsz);
char* fname2host(const char* fname, char* out, size_t outsz);
char* host2dn(const char* host, char* out, size_t outsz);
/* A DN template written leaf first, with "*" standing for further parts on the leaf side
 * (start) or the root side (end), to a glob mask of file names. keepSets 0 turns bracket
 * sets in values into "?". */
char* tmpl2mglob(const char* tmpl, char prefix, int keepSets, char* out, size_t outsz);
char* Spec2Mask(const char* spec, char* out, size_t outsz);
/* Escapes a value for a file name; strict false keeps the glob characters * ? [ ] ! ^. */
char* cn_encode(const char* value, char* out, size_t outsz, bool strict);
/* Undoes cn_encode; null for an escape followed by a character outside alp_x. */
char* cn_decode(const char* name, char* out, size_t outsz);
char* cn2revs(const char* text, char* out, size_t outsz);
/* Characters of alp_x copied, every other octet as "%" and two upper-case hex digits. */
char* hex_escape(const char* value, char* out, size_t outsz);
/* In place: "%XY" with two hex digits becomes one octet; an incomplete escape at the end is
 * dropped; a "%" followed by other characters stays. Returns text. */
char* hex_unescape(char* text);
/* Value of a hexadecimal digit, -1 for any other character. */
int int_unhex(int c);

#ifdef __cplusplus
}
#endif

#endif
