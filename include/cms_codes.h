/* Result codes of TCMS (tcms.h). 0 is success; the meaning of a negative code depends on the
 * operation, as listed with each operation in tcms.h. The names below give the usual meaning. */
#ifndef ZELTO_CMS_CODES_H
#define ZELTO_CMS_CODES_H

/* Content types: CreateCMS takes them, SetCMSFull answers them. */
#define CMS_TYPE_NONE (-1)
#define CMS_TYPE_DATA 0
#define CMS_TYPE_SIGNED 1
#define CMS_TYPE_ENVELOPED 2
#define CMS_TYPE_DIGESTED 3
#define CMS_TYPE_ENCRYPTED 4
#define CMS_TYPE_AUTHENTICATED 5

#define CMS_OID_DATA "1.2.840.113549.1.7.1"
#define CMS_OID_SIGNED "1.2.840.113549.1.7.2"
#define CMS_OID_ENVELOPED "1.2.840.113549.1.7.3"
#define CMS_OID_DIGESTED "1.2.840.113549.1.7.5"
#define CMS_OID_ENCRYPTED "1.2.840.113549.1.7.6"
#define CMS_OID_AUTHENTICATED "1.2.840.113549.1.9.16.1.2"

/* Identifier forms of addKeyID and of the signer, originator and recipient getters. */
#define CMS_ID_ISSUER_SERIAL 0
#define CMS_ID_SUBJECT_KEY_ID 1
#define CMS_ID_ORIGINATOR_KEY 2
#define CMS_ID_KEY_ID 3

/* Lists of AddAditionalInfo and its getters. */
#define CMS_LIST_CERTIFICATES 0
#define CMS_LIST_CRLS 1

enum CmsCode {
    CMS_OK = 0,

    /* Most operations: nothing created, or not the content type the operation needs. */
    CMS_ERR_NOT_CREATED = -1,
    /* CreateCMS: type outside 0..5. Add operations: the content type lacks the part added.
     * Getters with an index: index out of range. */
    CMS_ERR_WRONG_TYPE = -2,
    /* AddPlainContent: data without content; AddPlainContent, AddEncryptedContent: content
     * too long for the tree (nothing changed). */
    CMS_ERR_NO_CONTENT = -3,
    /* AddPlainContent, AddEncryptedContent: an OID text that is null or not an OID. */
    CMS_ERR_BAD_OID = -4,

    /* SetCMSFull. */
    CMS_ERR_FRAMING = -1,      /* not one DER/BER SEQUENCE of exactly len octets */
    CMS_ERR_CONTENT_INFO = -2, /* not { non-empty OID, [0] } of two elements */
    CMS_ERR_CONTENT_TYPE = -3, /* a content type this class does not take */
    CMS_ERR_CONTENT = -4,      /* no [0], or the inner structure is invalid */

    /* AddSignature. */
    CMS_ERR_SIGNER_ID_TYPE = -2,     /* id type not 0, 1 or 3 */
    CMS_ERR_SIGNER_ID = -3,          /* the signer identifier could not be built */
    CMS_ERR_SIGNED_ATTRS = -4,       /* invalid signed attributes */
    CMS_ERR_UNSIGNED_ATTRS = -5,     /* invalid unsigned attributes */
    CMS_ERR_SIGNATURE_ARGS = -6,     /* a null signature with a non-zero length, a negative
                                        length, or a digest or signature OID text that is
                                        null or not an OID */

    /* Signer getters: -2 index (attribute getters: -2 bad which, -3 index, -4 absent);
     * -3 the identifier has another form. GetSignerSerial (32-bit form): -4 the serial
     * does not fit the 32-bit form. */
    CMS_ERR_ID_FORM = -3,
    CMS_ERR_NOT_32BIT = -4,

    /* addKeyID. */
    CMS_ERR_ID_NO_MEMORY = -1,       /* the certificate object could not be made */
    CMS_ERR_ID_CERTIFICATE = -2,     /* the data is not a certificate */
    CMS_ERR_ID_ISSUER_SIZE = -3,
    CMS_ERR_ID_ISSUER = -4,
    CMS_ERR_ID_SERIAL = -5,
    CMS_ERR_ID_NO_EXTENSIONS = -6,
    CMS_ERR_ID_EXTENSIONS = -7,
    CMS_ERR_ID_EXT_OBJECT = -8,
    CMS_ERR_ID_EXT_LOAD = -9,        /* also: subject key identifier of size 0 */
    CMS_ERR_ID_SKI_BUFFER = -10,
    CMS_ERR_ID_SKI = -11,
    CMS_ERR_ID_NO_SKI = -12,         /* extensions without a subject key identifier */
    CMS_ERR_ID_KEY_INFO = -13,
    CMS_ERR_ID_EMPTY_KEY_ID = -14,   /* id type 3 without bytes */

    /* AddAditionalInfo: -2 allocation, -3 kind not 0 or 1, -4 not a valid certificate or
     * CRL, -5 the list (or originatorInfo) is missing, -6 the content type has no lists.
     * List getters: -2 bad kind, -3 list missing, -4 no lists (count) or index out of
     * range (size, item), -5 no lists (size, item). */
    CMS_ERR_LIST_NO_MEMORY = -2,
    CMS_ERR_LIST_KIND = -3,
    CMS_ERR_LIST_ITEM = -4,
    CMS_ERR_LIST_MISSING = -5,
    CMS_ERR_LIST_NO_LISTS = -6,

    /* AddOriginator: -3 id type outside 0..3, -4 the originator identifier could not be
     * built, -5 the key-encryption algorithm OID text is null or not an OID. */
    CMS_ERR_ORIGINATOR_ID_TYPE = -3,
    CMS_ERR_ORIGINATOR_ID = -4,
    CMS_ERR_KEY_ENC_ALG = -5,
    /* AddRecipient: -3 id type not 0 or 1, -4 no recipient info to add to, -5 the recipient
     * identifier could not be built, -6 no encrypted key (null, or a length below 1). */
    CMS_ERR_RECIPIENT_ID_TYPE = -3,
    CMS_ERR_NO_RECIPIENT_INFO = -4,
    CMS_ERR_RECIPIENT_ID = -5,
    CMS_ERR_RECIPIENT_KEY = -6,
    /* Recipient getters: -3 entry index out of range, -4 the rid has another form, -5 the
     * serial does not fit the 32-bit form. */
    CMS_ERR_RECIPIENT_INDEX = -3,
    CMS_ERR_RID_FORM = -4,
    CMS_ERR_RID_NOT_32BIT = -5,
    /* AddUnprotectedAttributes: invalid attribute set. Attribute getters: -2 absent. */
    CMS_ERR_UNPROTECTED_ATTRS = -3,
    CMS_ERR_ATTRS_ABSENT = -2,

    /* AddMessageDigest: the digest OID text is not an OID, or no digest (null, or a length
     * below 1). GetMessageDigest: -3 no digest yet. */
    CMS_ERR_DIGEST_ARGS = -3,
    CMS_ERR_NO_DIGEST = -3,

    /* AddMesAuthenticationCode: -2 allocation, -3 authenticated attributes without their
     * [2] in place, or invalid, -4 invalid unauthenticated attributes, -5 bad MAC arguments
     * (MAC algorithm not an OID, digest algorithm neither null, "" nor an OID, no MAC).
     * GetMesAuthenticationCode: -2 the MAC is not set yet. Attribute getters: -2 absent or
     * empty, -3 which not 0 or 1. */
    CMS_ERR_MAC_NO_MEMORY = -2,
    CMS_ERR_AUTH_ATTRS = -3,
    CMS_ERR_UNAUTH_ATTRS = -4,
    CMS_ERR_MAC_ARGS = -5,
    CMS_ERR_NO_MAC = -2,
    CMS_ERR_ATTRS_WHICH = -3
};

#endif
