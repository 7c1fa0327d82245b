/* DN strings: a parser that reads distinguished names in the forms callers and directories
 * write them (";" or "," between parts in either order, backslash and hex-pair escapes,
 * slash form, multi-valued parts, a store part "t=..."), the record it fills, printers and a
 * pattern match.
 *
 * Every function that writes into a caller's buffer takes the buffer's size right after it
 * and writes nothing beyond it: a result that does not fit makes the function fail (null),
 * leaving the buffer empty when it has room for the terminator. */
#ifndef ZELTO_DN_INFO_H
#define ZELTO_DN_INFO_H

#include <stddef.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "dn_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DN_MAX_PARTS 32
/* Marker kept in the store of records named with the certificate vocabulary. */
#define DN_EXT_STORE "$_ext_$"

/* One row of a vocabulary: a part's one-character type code and an attribute name. */
typedef struct DN_TOKEN {
    char code;
    const char* name;
} DN_TOKEN;

/* A parsed DN, root first (the country, when present, leads). Owned by the caller and
 * released with dn_info_free. */
typedef struct _DN_INFO {
    char type[DN_MAX_PARTS + 1];              /* one type code per part, NUL-terminated */
    char* value[DN_MAX_PARTS + 1];            /* unescaped values */
    struct _DN_INFO* ext[DN_MAX_PARTS + 1];   /* all attributes of a multi-valued part */
    int count;                                /* number of parts, 0..32 */
    char* store;                              /* value of a "t" part, or DN_EXT_STORE */
} _DN_INFO;

extern const DN_TOKEN ldap_tokens[10];
extern const DN_TOKEN cert_tokens[33];
extern const DN_TOKEN alias_tokens[45];
extern const char store_type[]; /* "t" */

/* The parser. sub is true only for the inner parse of a multi-valued part. Codes of
 * DnParseCode; on a failure the record may hold earlier parts and is freed as usual. */
int dn_info_core(const char* s, _DN_INFO* info, const DN_TOKEN* table, int rows, bool sub);
int dn_info(const char* s, _DN_INFO* info);    /* LDAP vocabulary */
int dn_info_ex(const char* s, _DN_INFO* info); /* certificate vocabulary; store DN_EXT_STORE */
void dn_info_free(_DN_INFO* info);

/* Printers, leaf first. dns2dn prints a multi-valued part as its first attribute only,
 * dns2rdn whole with "+" between its attributes. Values are printed as stored. Null for a
 * null argument, a type code the record's vocabulary lacks, or a buffer too small. */
char* dns2dn(const _DN_INFO* info, char* out, size_t outsz);
char* dns2rdn(const _DN_INFO* info, char* out, size_t outsz);
char* dns2dn_ex(const _DN_INFO* info, const char* sep, char* out, size_t outsz);
char* dns2rdn_ex(const _DN_INFO* info, const char* sep, char* out, size_t outsz);
char* int_dns2dn_ex(bool whole, const _DN_INFO* info, const char* sep, char* out, size_t outsz);
/* Exact length (without terminator) of what dns2dn / dns2rdn print; 0 for null or a type
 * code the vocabulary lacks. */
size_t dns2dn_size(const _DN_INFO* info);
size_t dns2rdn_size(const _DN_INFO* info);
size_t int_dns2dn_size(bool whole, const _DN_INFO* info);

/* Name and value of part i in record order: 0; 1 a null argument; 2 i out of range.
 * The name is null when the record's vocabulary lacks the part's code. */
int dns2part(const _DN_INFO* info, int i, const char** name, const char** value);
const char* dns2last(const _DN_INFO* info);
char* dns2gn(const _DN_INFO* info, char* out, size_t outsz);
char* dns2sn(const _DN_INFO* info, char* out, size_t outsz);
const char* char2type(char code);
const char* char2type_ex(char code);

/* Parse-then-print wrappers; null when the text does not parse. */
char* dn2repair(const char* dn, const char* sep, char* out, size_t outsz);
char* dn2gn(const char* dn, char* out, size_t outsz);
char* dn2sn(const char* dn, char* out, size_t outsz);
char* dn2cn(const char* dn, char* out, size_t outsz);

/* 1 when dn matches pattern: mode 0 same depth, 1 a child, 2 the DN itself or a
 * descendant; else 0. */
int dn2compare(const char* dn, const char* pattern, int mode);
/* Glob match of one value: "?", "*" (jumps to the next ordinary pattern character without
 * backtracking), "[set]", "[!set]", "[^set]". 1 or 0. */
int dnXtest(const char* pattern, const char* s);
/* Undoes DN escapes in place; returns s. */
char* dn_unescape(char* s);
/* True when a record in this type order is to be reversed to put the country first. */
bool test_rev(const char* types);

#ifdef __cplusplus
}
#endif

#endif
