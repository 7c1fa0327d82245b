/* Result codes of TPkcsAttributes (tpkcs_attributes.h). 0 is success; a code's meaning
 * depends on the operation, as listed. */
#ifndef ZELTO_PKCS_ATTR_CODES_H
#define ZELTO_PKCS_ATTR_CODES_H

enum PkcsAttrCode {
    PKA_OK = 0,
    /* Setters: no value, a length below 1 or a type text that is not an OID; loads: not one
     * well-formed element; getters: the set is empty. */
    PKA_ERR_EMPTY = -1,
    /* SetAttribute: form not 0 or 1; getters: attribute not found (also no attributes);
     * validation: not DER (the parse does not re-encode to the input's size). */
    PKA_ERR_NOT_FOUND = -2,
    /* SetAttribute: form or replace flag not allowed for the type; getters: value index out
     * of range, or an attribute type that is not an OID (list); validation: not a SET with
     * at least one element. */
    PKA_ERR_RULE = -3,
    /* SetAttribute: value length or text not allowed for the type; validation: an attribute
     * that is not a SEQUENCE of two elements. */
    PKA_ERR_LENGTH = -4,
    /* Validation: the attribute type is not a non-empty OID. */
    PKA_ERR_TYPE = -5,
    /* Validation: the values are not a SET holding at least one value. */
    PKA_ERR_VALUES = -6,
    /* Validation: the value of the named type is not of the required kind. */
    PKA_ERR_CONTENT_TYPE = -7,
    PKA_ERR_MESSAGE_DIGEST = -8,
    PKA_ERR_SENDER_NONCE = -9,
    PKA_ERR_RECIPIENT_NONCE = -10,
    PKA_ERR_SIGNING_TIME = -11,
    PKA_ERR_CHALLENGE_PASSWORD = -12,
    PKA_ERR_TRANSACTION_ID = -13,
    PKA_ERR_MESSAGE_TYPE = -14,
    /* SetAttribute of an unlisted type, form 1: the DER size differs from the length given.
     * Validation: a SCEP pkiStatus value that is not a non-empty PrintableString. */
    PKA_ERR_DER_LENGTH = -15,
    /* SetAttribute of an unlisted type, form 1: the DER is not well formed. Validation: a
     * SCEP failInfo value that is not a non-empty PrintableString. */
    PKA_ERR_DER_FORM = -16,
    PKA_ERR_SIGNING_DESCRIPTION = -17,
    PKA_ERR_RANDOM_NONCE = -18,
    PKA_ERR_FRIENDLY_NAME = -19,
    PKA_ERR_LOCAL_KEY_ID = -20,
    PKA_ERR_PROVIDER_NAME = -21,
    /* Validation: a listed type with a value count other than 1. */
    PKA_ERR_VALUE_COUNT = -22,
    /* Validation: an extensionRequest value that does not load as Extensions. */
    PKA_ERR_EXTENSIONS = -25,
    /* A buffer or checking object could not be made. */
    PKA_ERR_NO_MEMORY = -100
};

#define PKA_ERR_PKI_STATUS PKA_ERR_DER_LENGTH
#define PKA_ERR_FAIL_INFO PKA_ERR_DER_FORM

#endif
