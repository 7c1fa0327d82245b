/* Result codes of TRDName (trdname.h). 0 is success; the DN-text loader also passes the
 * parser codes of dn_info_ex (DN_PARSE_TOO_MANY_PARTS, DN_PARSE_NO_EQUALS,
 * DN_PARSE_EMPTY_PART) through unchanged. */
#ifndef ZELTO_RDN_CODES_H
#define ZELTO_RDN_CODES_H

enum RdnCode {
    RDN_OK = 0,
    /* The value is missing, or the symbol names no attribute of rdn_token_tab. */
    RDN_ERR_NO_VALUE = 1,
    /* The attribute is missing, the value's length is outside the attribute's limits, or
     * the value has characters the attribute's fixed string type cannot hold. */
    RDN_ERR_BAD_VALUE = 2,
    /* A mode other than 0, 1, 2, or mode 2 (into the last RDN) on an empty name. */
    RDN_ERR_MODE = 3,
    /* A DER Name of the wrong outer tag or structure. */
    RDN_ERR_STRUCTURE = 4,
    /* The attribute is present already (only OU and DC may repeat). */
    RDN_ERR_DUPLICATE = 6,
    /* The DER is not one well-formed element within the given length. */
    RDN_ERR_NOT_DER = -1
};

/* Longest value of an attribute outside rdn_token_tab, in octets after conversion to
 * UTF-8. */
#define RDN_FREE_VALUE_MAX 960

#endif
