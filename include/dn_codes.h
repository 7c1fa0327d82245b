/* Result codes of the DN text functions (dn_norm.h, dn_fname.h) and of the DN parser
 * (dn_info.h). Each family is listed apart; the values are part of the interface. */
#ifndef ZELTO_DN_CODES_H
#define ZELTO_DN_CODES_H

/* Parser codes of dn_info and its relatives. */
enum DnParseCode {
    DN_PARSE_OK = 0,
    DN_PARSE_NULL_RECORD = 1,    /* the record argument is null */
    DN_PARSE_TOO_MANY_PARTS = 2, /* more than 32 parts */
    DN_PARSE_NO_EQUALS = 3,      /* a part without "=" */
    DN_PARSE_EMPTY_PART = 4      /* a name or a value empty after trimming */
};

/* Codes of the DN normal-form family and of the resolver helpers. */
#define DN_OK 0
#define DN_ERR_ARG 0xBAD0001        /* a null argument or an unusable separator */
#define DN_ERR_NOT_FOUND 0xBAD0002  /* nothing usable found */
#define DN_ERR_NO_DOMAIN 0xBAD0003  /* no parent / no two last labels, per function */
#define DN_ERR_TOO_LONG 0xBAD0010   /* input over the DN length limit or output buffer too small */
#define DN_ERR_HOST_UNKNOWN 0xBAD0900 /* the resolver does not know the name */
#define DN_ERR_HOST_ARGS 0xBAD0901    /* the resolver refused its arguments */
#define DN_ERR_HOST_AGAIN 0xBAD0905   /* temporary resolver failure */
#define DN_ERR_HOST_NO_DOT 0xBAD0906  /* a host name without "." */

/* dn_to_host2 answers this one for a part with an empty attribute name. */
#define DN_HOST2_EMPTY_NAME 2
/* dn_to_path answers this one for every DN it cannot use. */
#define DN_PATH_BAD_DN 1
/* get_dns_from_dn: the DN has no host-like name either. */
#define DN_DNS_NO_HOST (-4)
/* Longest DN text the normal-form family accepts (characters, without the terminator). */
#define DN_MAX_TEXT 4095

/* compare_dn: 0 equal; otherwise the first difference found, by attribute. */
enum DnCompareCode {
    DN_CMP_EQUAL = 0,
    DN_CMP_C_DIFFER = 10,
    DN_CMP_C_A_SHORTER = 11,
    DN_CMP_C_B_SHORTER = 12,
    DN_CMP_C_MISSING = 13,
    DN_CMP_O_DIFFER = 20,
    DN_CMP_O_A_SHORTER = 21,
    DN_CMP_O_B_SHORTER = 22,
    DN_CMP_O_MISSING = 23,
    DN_CMP_CN_DIFFER = 30,
    DN_CMP_CN_A_SHORTER = 31,
    DN_CMP_CN_B_SHORTER = 32,
    DN_CMP_CN_ONLY_A = 33,
    DN_CMP_CN_ONLY_B = 34
};

#endif
