/* Result codes of the ASN.1 tree engine (TASN1). 0 is success. */
#ifndef ZELTO_ASN1_CODES_H
#define ZELTO_ASN1_CODES_H

enum Asn1Code {
    ASN1_OK = 0,
    /* The node to append to is not constructed, or the input does not start with a valid
     * header (a length field of five octets or more, or a header that claims more octets
     * than the input holds). */
    ASN1_ERR_NOT_CONSTRUCTED = 1,
    ASN1_ERR_BAD_HEADER = 1,
    /* A header runs past the checked length (CheckTree), or a header inside a constructed
     * element cannot be decoded or claims more than its parent holds (ReadTree, AddTree). */
    ASN1_ERR_HEADER = 2,
    /* A child element cannot be read (ReadTree). */
    ASN1_ERR_CHILD = 3,
    /* Children run past the end of their parent (CheckTree). */
    ASN1_ERR_OVERRUN = 4,
    /* Elements nested deeper than ASN1_MAX_DEPTH levels. */
    ASN1_ERR_TOO_DEEP = 5,
    /* The outer header plus its length is not the given length (CheckTree). */
    ASN1_ERR_LENGTH = 10,
    /* Data null with a non-zero length (AddNode, InsertNode). */
    ASN1_ERR_NULL_DATA = 19,
    /* A path index out of range, or a path without its end marker. */
    ASN1_ERR_PATH = 20,
    /* A relative move of the current root (SetNewRoot mode 1) with an index out of range. */
    ASN1_ERR_ROOT_PATH = 21,
    /* A value that cannot be encoded: OBJECT IDENTIFIER text that is not an identifier or
     * whose content exceeds its buffer. */
    ASN1_ERR_VALUE = 22,
    /* A length that does not fit in a four-octet length field, or an output buffer that is
     * too small (WriteTreeLen). */
    ASN1_ERR_TOO_LONG = 23
};

/* Nesting limit of every read and check: deeper input fails with ASN1_ERR_TOO_DEEP. */
#define ASN1_MAX_DEPTH 100

#endif
