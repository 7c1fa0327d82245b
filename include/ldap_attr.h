/* Attributes of LDAP entries, in both directions: the values of an entry read by a search,
 * and the attributes given to an add or a modify. Arrays of n records are allocated with
 * room for n + 1, the extra record zeroed. */
#ifndef ZELTO_LDAP_ATTR_H
#define ZELTO_LDAP_ATTR_H

typedef struct ATTR_VAL {
    unsigned char* val; /* the value bytes */
    long len;           /* their count */
} ATTR_VAL;

typedef struct ATTR {
    char* type;         /* attribute type (description) text */
    int nvals;          /* number of values */
    ATTR_VAL* vals;     /* nvals + 1 records, the extra one zeroed */
    unsigned char op;   /* modify operation: 0 add, 1 delete, 2 replace */
} ATTR;

#endif
