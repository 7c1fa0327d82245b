/* Result codes of TExtensions (textensions.h). 0 is success; each code's meaning depends
 * on the operation (loading and validation, or a getter), as listed. */
#ifndef ZELTO_EXTN_CODES_H
#define ZELTO_EXTN_CODES_H

enum ExtnCode {
    EXTN_OK = 0,
    /* Load: not one well-formed element within the given length. Getters: the object is
     * empty; findExtension and GetExtensionValue: not found. */
    EXTN_ERR_EMPTY = -1,
    /* Validation: not well formed, or not a SEQUENCE. Getters: the extension is absent;
     * list getters: no extensions; authority key identifier: value not one SEQUENCE. */
    EXTN_ERR_ABSENT = -2,
    /* Validation: the element does not re-encode to its own size (not DER). Getters: the
     * value is not exactly one element of the expected kind; an extension of other than 2
     * or 3 elements. */
    EXTN_ERR_SHAPE = -3,
    /* Getters: an extension ID not an OID (lists); a BasicConstraints element neither
     * BOOLEAN nor INTEGER; an empty extended-key-usage or policy SEQUENCE; an invalidity
     * date of neither 13 nor 15 characters; key identifier part without [0]. */
    EXTN_ERR_CONTENT = -4,
    /* Validation: an extension not a SEQUENCE. Getters: a KeyPurposeId not an OID; a
     * PolicyInformation without elements; authority parts 1/2 of one element, part 1
     * without [1]. */
    EXTN_ERR_ELEMENT = -5,
    /* Validation: three elements without a BOOLEAN second, or not 2/3 elements. Getters:
     * a policyIdentifier not an OID; authority part 1 without a primitive [2]. */
    EXTN_ERR_FIELDS = -6,
    /* Validation: extnID not an OID or extnValue not an OCTET STRING. Getters: authority
     * part 2 without [1]. */
    EXTN_ERR_FIELD_TYPE = -7,
    /* Authority part 2 without a primitive [2]. */
    EXTN_ERR_AKI_SERIAL = -8,
    /* Authority part outside 0..2. */
    EXTN_ERR_PART = -9
};

#endif
