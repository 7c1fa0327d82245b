/* URLs: LDAP URLs ("ldap", "ldaps", "ldapi") and generic URLs with a query of name=value
 * pairs, parsed into a url_desc record and printed back as text. The userinfo part holds up
 * to four ":"-separated fields: user, password, SASL mechanism and SASL realm. */
#ifndef ZELTO_URL_DESC_H
#define ZELTO_URL_DESC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct url_desc {
    char* scheme;      /* lower case */
    char* host;        /* unescaped, without the brackets of an IPv6 literal */
    int port;          /* 0 when the URL gives none */
    char* user;        /* userinfo fields, unescaped; NULL when absent or empty */
    char* password;
    char* mech;        /* third field: the SASL mechanism of the LDAP client */
    char* realm;       /* fourth field: the SASL realm */
    char* dn;          /* the path; NULL without one; an empty DN is a shared "" never freed */
    char** attrs;      /* LDAP attributes, or the names of a generic query; NULL-terminated */
    int scope;         /* LDAP scope 0 base, 1 one, 2 sub (-1 absent after url_parse_ext);
                          for a generic URL the number of query pairs */
    char* filter;      /* LDAP filter */
    char** extensions; /* LDAP extensions (NULL-terminated), or the values of a generic query
                          (scope entries, each may be NULL) */
    int crit_exts;     /* extensions that begin with "!" */
    int secure;        /* 1 when the scheme ends in "s" */
} url_desc;

/* Result codes of the parser. */
#define URL_SUCCESS 0
#define URL_ERR_MEM 1
#define URL_ERR_PARAM 2
#define URL_ERR_BADSCHEME 3
#define URL_ERR_BADENCLOSURE 4
#define URL_ERR_BADURL 5
#define URL_ERR_BADATTRS 7
#define URL_ERR_BADSCOPE 8
#define URL_ERR_BADFILTER 9
#define URL_ERR_BADEXTS 10

/* Flags of url_hex_escape_ex: the characters escaped besides those always escaped. */
#define URL_ESC_COMMA 1
#define URL_ESC_SLASH 2
#define URL_ESC_AT 4
#define URL_ESC_EQUAL 8
#define URL_ESC_COLON 16 /* userinfo fields, so that a ":" cannot start the next field */
#define URL_ESC_AMP 32   /* generic query values, so that a "&" cannot start the next pair */

/* Parses url; *out receives a new record (free it with free_urldesc), NULL on failure.
 * url_parse turns an absent scope (-1) into 0; url_parse_ext leaves it. Returns a code above. */
int url_parse(const char* url, url_desc** out);
int url_parse_ext(const char* url, url_desc** out);
/* Frees the record with every string and array it holds; NULL is ignored. */
void free_urldesc(url_desc* desc);

/* The length of the text url_create prints for desc, plus its terminating 0: the size of the
 * buffer that url_create needs (1 when the scheme is NULL). */
size_t url_create_size(const url_desc* desc);
/* Prints desc into out, which must hold url_create_size(desc) bytes. Returns out, or a
 * constant "" (out then starts with 0) when desc or its scheme is NULL. Every userinfo field
 * escapes ":", "@" and "/", the host "@" and "/" (an IPv6 host gets its brackets), and
 * generic query values "&", so that parsing the text gives the record back. */
const char* url_create(const url_desc* desc, char* out);
/* The same into a buffer of size bytes: NULL (and out emptied when size > 0) when the text
 * does not fit. */
const char* url_create_n(const url_desc* desc, char* out, size_t size);

/* Percent-escapes s into out (3 * strlen(s) + 1 bytes): letters, digits and ~ : ; _ ! $ & '
 * ( ) * + - . and the characters = @ / , stay unless their flag is set; "?" and every other
 * octet become "%" and two upper-case hexadecimal digits. Returns out. */
char* url_hex_escape_ex(const char* s, char* out, int flags);
char* url_hex_escape(const char* s, char* out);
/* In place: "%" and two hexadecimal digits become one octet; a "%" not followed by two
 * hexadecimal digits empties the whole text. Returns s. */
char* url_hex_unescape(char* s);
/* Copies url into out (strlen(url) + 2 bytes) with the password of its userinfo replaced by
 * "*"; the third and fourth fields stay visible. Returns out. */
char* url_hpass(const char* url, char* out);
/* Case ignored: "base" 0, "one" or "onetree" 1, "sub" or "subtree" 2, anything else -1. */
int str2scope(const char* s);
/* The text after "://" of url, or NULL: a leading "<" sets *enclosed, a following "url:" is
 * skipped, and the scheme must be 1 to 127 characters. *scheme (when scheme is not NULL)
 * receives the scheme in lower case, allocated with malloc (NULL on failure). */
char* skip_url_prefix(const char* url, int* enclosed, char** scheme);

/* Splits s at any of delims into a new NULL-terminated array of new strings, skipping
 * empty pieces; NULL for a NULL s or when memory runs out. */
char** url_str2charray(const char* s, const char* delims);
void url_charray_free(char** list);
/* The value of the first entry "name=value" of list (blanks and tabs allowed before the
 * name, around the "=" and before the value; name compared ignoring case); NULL when none. */
char* url_get_value(char** list, const char* name);
/* Appends the pair name=value to a generic query: 0, 1 a NULL argument, 2 a record whose
 * count is not 0 but has no arrays (or is negative). */
int url_add_atr_val(url_desc* desc, const char* name, const char* value);
/* Re-entrant tokeniser (see asn_strtok). */
char* url_strtok(char* s, const char* delims, char** save);
/* Value of a hexadecimal digit, -1 for any other character. */
int url_int_unhex(int c);
/* 1 when s starts with two hexadecimal digits (0-9, A-F, a-f), else 0. */
int url_int_is_hexpair(const char* s);

#ifdef __cplusplus
}
#endif

#endif
