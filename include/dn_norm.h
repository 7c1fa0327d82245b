/* The C/O/CN view of a distinguished name: the normal form "C=%s;O=%s;CN=%s", compare_dn,
 * the common name, host-like names (".Ivan", ".Org.KZ"), the store path form and the
 * helpers around them.
 *
 * Attribute names C, O and CN are recognised only where a part starts: at the start of the
 * text or after an unescaped "," or ";" (blanks may come between), so "DC=KZ" never reads
 * as a country. DN texts of more than DN_MAX_TEXT characters are refused with
 * DN_ERR_TOO_LONG. Every function that writes into a caller's buffer takes the buffer's
 * size right after it and writes nothing beyond it; a result that does not fit fails with
 * DN_ERR_TOO_LONG (or null) and leaves the buffer empty. */
#ifndef ZELTO_DN_NORM_H
#define ZELTO_DN_NORM_H

#include <stddef.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "dn_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Rewrites dn in place into "C=%s;O=%s;CN=%s" (or "C=%s;O=%s" without a CN); a DN already
 * in that order stays as it is. DN_OK; DN_ERR_NOT_FOUND when C or O is missing. */
int dn2norm(char* dn);
/* 0 when a and b name the same C, O and CN (values compared byte for byte and ending at
 * ";"); otherwise a DnCompareCode for the first difference; DN_ERR_ARG / DN_ERR_TOO_LONG
 * for unusable input. */
int compare_dn(const char* a, const char* b);
/* 1 a DN, 2 a host-like name, 0 neither. */
int get_string_type(const char* s);
/* The separator of a DN: ',' or ';', or 0. */
char get_dn_splitter(const char* dn);
/* The CN value (up to its first blank) into out. sep is ',' or ';'. */
int get_cn(const char* dn, char* out, size_t outsz, char sep);
int dn_to_host(const char* dn, char* out, size_t outsz);
/* Codes: DN_OK, DN_ERR_ARG, DN_ERR_NOT_FOUND, DN_HOST2_EMPTY_NAME, DN_ERR_TOO_LONG. */
int dn_to_host2(const char* dn, char* out, size_t outsz);
/* Codes: DN_OK, DN_PATH_BAD_DN, DN_ERR_ARG, DN_ERR_TOO_LONG. The parts after the third are
 * dropped: the output is not safe to use as an identity. */
int dn_to_path(const char* dn, char* out, size_t outsz);
/* The normal-form DN of a host-like name (or of a DN); returns out, or null when the
 * result does not fit or the input is too long. */
char* dns_to_dn(const char* name, char* out, size_t outsz);
int counts_symbol(const char* s, char c);
char* find_not_escaped_char(const char* s, char c);
/* Every byte that is not an ASCII letter or digit written as "#%02X"; out may be in. */
char* dn_to_mask(const char* in, char* out, size_t outsz);
/* The "."-separated labels of cn in reverse order. */
char* cn_to_revs(const char* cn, char* out, size_t outsz);

/* YYYYMMDDhhmmss as "YYYY/MM/DD hh:mm:ss"; DN_ERR_NOT_FOUND for fewer than 14 characters. */
int format_date_to_standard(const char* in, char* out, size_t outsz);
int fast_dn_to_dns(const char* in, char* out, size_t outsz);
int is_root(const char* a, const char* b);
int clear_spaces(char* s);
int is_host_child(const char* parent, const char* name);
/* From pos (null: the start of dn after white space): *eq the first '=', *next the first
 * unescaped sep after pos (null when none). */
int get_next_dnpart(const char* dn, const char* pos, const char** eq, const char** next, char sep);
/* Escapes the unescaped ',' and ';' of s before end (null: the end of s), except one right
 * before end; s has room for cap octets including the terminator. */
int isolate_non_separators(char* s, size_t cap, const char* end);
int normalize_dn(char* s, size_t cap, char sep);
int change_string_case(char* s, const char* end, bool upper);
int convert_string_case(char* s, bool upper);
void replace_symbol_to(char* s, char from, char to);
int check_ext_equals(const char* path, const char* ext);
int count_spaces_after(const char* s, int pos);
int count_spaces_before(const char* s, int pos);
int get_dns_child(const char* parent, const char* name, char* out, size_t outsz);
int get_son(const char* parentDN, const char* dn, char* out, size_t outsz);
const char* get_last2_domains(const char* host);
/* True when a and b are equal without regard to ASCII case (two nulls are equal). */
bool compare_caseinsen(const char* a, const char* b);

/* Resolver helpers. check_host_exists resolves host (IPv4, TCP) and copies its first
 * address in dotted form into addr when addr is not null: DN_OK, DN_ERR_HOST_UNKNOWN,
 * DN_ERR_HOST_ARGS, DN_ERR_HOST_AGAIN, or errno for a system error. */
int check_host_exists(const char* host, char* addr, size_t addrsz);
/* The longest resolvable domain suffix of host; *p points at the '.' in front of it. */
int get_net_address(const char* host, const char** p, char* addr, size_t addrsz);
/* The longest suffix of host that resolves together with every shorter suffix down to the
 * last two labels; host itself when all resolve; the last label when none does. */
const char* get_net_address2(const char* host);
int get_dns_from_dn(const char* dn, char* out, size_t outsz);

#ifdef __cplusplus
}
#endif

#endif
