/* CMS message API: detached CMS SignedData made with the user's key container, further
 * signatures added to it, one signer checked against the data, and any SignedData decoded
 * into the signer report CMS_SIGN_INFO (tcms_simple.h).
 *
 * Message input: DER (first byte 0x30) or its Base64 text (first byte 'M'). Output: the DER,
 * or with encoding 1 its Base64 text (no line breaks, NUL-terminated); the buffer is the
 * library's and is released with CMSMessageFreeRes. Nothing is allocated for the caller
 * unless the result is 0.
 *
 * Results: 0; CMSM_ERR_PARAMS (2) bad parameters or input form, and also the certificate
 * store's own 2: no directory could be reached (CRTS_ERR_CONNECT, tcrtsimple.h), which
 * CMSMessageVerifySign meets when it looks up the signer; CMSM_ERR_MESSAGE (12) no signer,
 * content attached, a message digest of the wrong length or not matching the data, an empty
 * output; CMSM_ERR_NO_SIGNER (-10) there is no signer k; the provider wrapper's codes
 * (tscsp.h: 151-170, 167 a signature that does not verify), the codes of the signed message
 * and its builder (tcms_simple.h, tcms_builders.h: 21-77; 77 the signer's certificate does
 * not have the issuer and serial its SignerInfo names), of the certificate store
 * (tcrtsimple.h: 5 not found, 15 a certificate of another subject) and of the verifier
 * (crt_verify.h: 278 revoked, 285 no CA loaded, ...) unchanged.
 *
 * What CMSMessageVerifySign's answer means for the signed document:
 *   0    signer k signed exactly these bytes, with a certificate the verifier accepts;
 *   12   the document is not the one signed: its digest differs (a changed byte of the
 *        data gives 12, not 167);
 *   167  the signature does not check: the signed attributes or the signature were changed,
 *        or another key made it;
 *   77   the SignerInfo names another issuer or serial than the certificate found for it;
 * each of these four non-zero answers means "do not trust this document". The certificate
 * store's and the verifier's codes (2, 5, 15, 278, 285, ...) say that the signer could not be
 * checked, not that the document changed.
 *
 * Texts: this API has no text call, and the meanings above are the ones to show. The codes
 * it passes on from other components are extended codes whose texts getExtCode (ext_codes.h)
 * gives: 167 "Error in CSP method CPVerifySignature", 5 "Certificate not found in the
 * certificate store", 278, 285, ... But its own 12 and -10 are not: getExtCode(12) reads
 * "CRL not found in the certificate store", never what 12 means here, and getExtCode(2)
 * "Unable to connect to the server of certificate store" fits only one of 2's two meanings.
 * CArchGetErrorString knows the archive API's codes only (167 reads "Unknown error [167]").
 *
 * Time limits: CMSMessageVerifySign looks the signer's certificate up in the host-wide cache
 * and, when the cache does not serve it, in the directory of storeURL; CMSMessageSign and
 * CMSMessageAddSign do so for the signer's own certificate when the key container keeps none.
 * For a directory that accepts and never answers, such a lookup waits 600 seconds (the
 * store client's time-out, tldapclient.h), and these calls have no way to shorten it: none
 * takes a time-out, and the archive API's parameter 12 does not reach them. */
#ifndef ZELTO_CMS_MESSAGE_H
#define ZELTO_CMS_MESSAGE_H

#include <stdint.h>

#include "tcms_simple.h"

#define CMSM_OK 0
#define CMSM_ERR_PARAMS 2
#define CMSM_ERR_MESSAGE 12
#define CMSM_ERR_NO_SIGNER (-10)
/* CMSSignedInfo: no data or bad Base64. */
#define CMSM_ERR_NO_DATA 23
/* FreeCMSSignedInfo: NULL or not a live holder (released already, or never handed out). */
#define CMSM_ERR_NOT_HOLDER 21
/* CMSSignedInfo with data NULL and len 0 names an archive handle: not a registered one (1),
 * not opened for reading (1), an archive without signature (3). */
#define CMSM_ERR_HANDLE 1
#define CMSM_ERR_NOT_SIGNED 3

/* The marker that opens every CMS_SIGN_HOLDER. */
#define CMS_SIGN_HOLDER_MARKER 0x12345678u
/* The size the caller puts into CMS_MESSAGE_PARAMS.size. */
#define CMS_MESSAGE_PARAMS_SIZE 48

#ifdef __cplusplus
extern "C" {
#endif

/* Parameters of CMSMessageSign, CMSMessageAddSign and CMSMessageVerifySign (48 bytes). */
typedef struct CMS_MESSAGE_PARAMS {
    int size;              /* 48 */
    char* container;       /* key container of the signer (not used by verification) */
    char* myDN;            /* own DN: finds the signer certificate in the store when the
                              container keeps none */
    char* storeURL;        /* certificate store URL */
    int validTime;         /* certificate cache validity in seconds */
    int encoding;          /* 1: the output is Base64 text; otherwise DER */
    unsigned char reserved[8];
} CMS_MESSAGE_PARAMS;

/* What CMSSignedInfo hands out: the marker and the object that owns the decoded record. */
typedef struct CMS_SIGN_HOLDER {
    uint64_t marker;       /* CMS_SIGN_HOLDER_MARKER */
    void* simple;          /* the TCMSSIMPLE holding the CMS_SIGN_INFO */
} CMS_SIGN_HOLDER;

/* Signs the n parts, hashed as one stream, as a detached SignedData. */
int CMSMessageSign(CMS_MESSAGE_PARAMS* params, int n, unsigned char** parts, int* sizes, unsigned char** out,
                   unsigned int* outLen);
/* Adds a signature of the container's user to a detached SignedData over the same data.
 * The data is not given: the new signer signs the message digest of signer 0 as it stands,
 * and nothing here checks that digest or signer 0's signature. Co-sign only a message that
 * CMSMessageVerifySign has accepted against its data. */
int CMSMessageAddSign(CMS_MESSAGE_PARAMS* params, unsigned char* cms, unsigned int len, unsigned char** out,
                      unsigned int* outLen);
/* Checks signer k of a detached SignedData against the n parts (hashed as one stream); the
 * signer's certificate comes from the store (and is verified there). 0 valid; 12 the parts
 * are not the data signed; 167 the signature does not check (see above for every code).
 * What 0 proves: signer k's signature over the parts as concatenated; the boundaries
 * between the parts are not signed, so "ab","c" and "a","bc" verify alike. The certificate
 * is looked up by the SignerInfo's serial below the sender DN of its signed attributes, by
 * serial alone when the message has no sender attribute, and must have the issuer and
 * serial the SignerInfo names (77 otherwise). No identity is returned: read the signer
 * from CMSSignedInfo, and only for an index k this call has just accepted (that report
 * checks nothing, so another signer's fields may be invented). */
int CMSMessageVerifySign(CMS_MESSAGE_PARAMS* params, int k, unsigned char* cms, unsigned int len, int n,
                         unsigned char** parts, int* sizes);
/* Releases an output of CMSMessageSign or CMSMessageAddSign (once); 2 for NULL. */
int CMSMessageFreeRes(unsigned char* buf);
/* Decodes a SignedData (DER or Base64 text in data) into *info; *inout receives the holder
 * that keeps it until FreeCMSSignedInfo. Signatures are not checked. With data NULL and len
 * 0, *inout is an archive handle opened for reading (carch_api.h) whose signature entry is
 * decoded; the holder then replaces the caller's copy of the handle, which stays open.
 * The report is what the message claims: trust a signer's sender, issuer and serial only
 * for an index CMSMessageVerifySign has just accepted against the data. */
int CMSSignedInfo(void** inout, unsigned char* data, unsigned long len, CMS_SIGN_INFO** info);
/* Releases a holder CMSSignedInfo handed out, and the report it keeps: 0. The library keeps
 * a registry of the holders it handed out and not yet released: NULL, a holder released
 * before and any pointer it did not hand out answer 21 and are neither read nor freed. */
int FreeCMSSignedInfo(void* holder);

#ifdef __cplusplus
}
#endif

#endif
