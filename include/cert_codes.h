/* Result codes of TCertificate (tcertificate.h). 0 is success. Codes of TRDName (name
 * loaders) and of TExtensions (negative) pass through unchanged. */
#ifndef ZELTO_CERT_CODES_H
#define ZELTO_CERT_CODES_H

enum CertCode {
    CERT_OK = 0,
    /* Not one well-formed DER SEQUENCE of the given length, or not three elements. */
    CERT_ERR_FORMAT = 200,
    /* Bad signatureAlgorithm or signature element, TBS element count outside 6 to 10, bad
     * unique ID tags. */
    CERT_ERR_ELEMENTS = 201,
    /* The caller's signature buffer is too small (the needed size is reported). */
    CERT_ERR_BUFFER = 202,
    CERT_ERR_NOT_READY = 203,
    CERT_ERR_NO_EXTENSIONS = 204,
    /* Bad validity, or bad times given to SetValidity. */
    CERT_ERR_VALIDITY = 205,
    /* [3] does not hold exactly one element. */
    CERT_ERR_EXT_WRAPPER = 206,
    CERT_ERR_SERIAL = 207,
    CERT_ERR_EMPTY_SIG_ALG = 208,
    /* Bad version or element count. */
    CERT_ERR_VERSION = 209,
    CERT_ERR_SIG_ALG = 210,
    CERT_ERR_ISSUER = 211,
    CERT_ERR_SUBJECT = 212,
    CERT_ERR_KEY_INFO = 213,
    /* TBS and outer signature algorithms differ. */
    CERT_ERR_ALG_DIFFER = 214,
    /* No signature algorithm for the signature; no unique ID slot to set. */
    CERT_ERR_NO_SIG_ALG = 215,
    /* No signature element; unique ID absent. */
    CERT_ERR_NO_SIGNATURE = 216
};

#endif
