/* PKI utility API: the process-wide certificate verifier (CA, CRL, certificate policies),
 * CRLs from the certificate store or a file, the certificates kept with the keys of a key
 * container, certificate requests, and one signed attribute of a CMS message.
 *
 * keyType: 1 the exchange key, 2 the signature key of the container. cspErr (may be NULL)
 * is 0 on entry and receives the provider's own last error when a provider step fails, or
 * the certificate parser's code when the kept certificate does not parse or its validity is
 * unreadable. ext (may be NULL) receives the detail of a failure. */
#ifndef ZELTO_PKI_UTILITY_H
#define ZELTO_PKI_UTILITY_H

#include <time.h>

#define PKIU_OK 0
#define PKIU_ERR_PARAMS 2         /* missing argument, unknown source, CMS that does not parse */
#define PKIU_ERR_ATTR_ABSENT 3    /* the attribute is not among signer 0's signed attributes */
#define PKIU_ERR_NO_ATTRS 12      /* signer 0 has no readable signed attributes */
#define PKIU_ERR_CRL_FETCH 16     /* the CRL was not obtained (*ext: the detail) */
#define PKIU_ERR_CA 17            /* the verifier refused the container's CA (*ext: its code) */
#define PKIU_ERR_CRL 18           /* the verifier refused the CRL (*ext: its code) */
#define PKIU_ERR_KEY_TYPE 152     /* keyType other than 1 and 2, or a kept certificate that does not parse */
#define PKIU_ERR_NO_CERT 168      /* no certificate kept with the key */
#define PKIU_ERR_VALIDITY 279     /* the kept certificate's validity is unreadable */
#define PKIU_ERR_FILE_STAT 281    /* GetCRLEx details for a file */
#define PKIU_ERR_FILE_OPEN 282
#define PKIU_ERR_FILE_READ 283

/* GetCRLEx sources. */
#define PKIU_CRL_FROM_STORE 0
#define PKIU_CRL_FROM_FILE 1

/* The SCEP transaction identifier read by vGetRequestTransID. */
#define PKIU_OID_TRANSACTION_ID "2.16.840.1.113733.1.9.7"

#ifdef __cplusplus
extern "C" {
#endif

/* *out := the process-wide verifier (nothing when out is NULL). */
void GetCrtVrf(void** out);
/* CA from the key container (skipped for NULL or ""), then the CRL when given (verify
 * non-zero: its issuer and signature checked against the CA; with no CA in force the CRL
 * is refused, 18 with *ext 285, so give the CA first or in the same call). A new CA drops
 * the CRL of the one before (see crt_verify.h). A CRL older than the one in force (a lower
 * cRLNumber of the same issuer) is refused, 18 with *ext 274, and the CRL in force stays.
 * Checked or not, a CRL that is not the CA's complete CRL (a delta CRL, one scoped to CA
 * certificates or to some reasons) is refused with *ext 287, one with a critical extension
 * the verifier does not process with 288, and the CRL in force stays; a CA whose certificate
 * has such an extension is refused, 17 with *ext 288 (crt_verify.h says which are
 * recognised). 0; 17; 18. */
int SetVerify(const char* container, unsigned char* crl, unsigned long crlLen, int verify, int* ext);
/* 1 when the verifier holds an unexpired CA and a current CRL (expired ones are dropped). */
int ChkVerify(void);
/* Required (which 0) or forbidden (other values) policy OIDs of the verifier; always 0. */
int SetPolicies(int which, char** oids, int count);
/* A CRL from the store entry named by the LDAP URL name (source 0, through proxy when given)
 * or from the file name (source 1) into a new buffer one byte longer than the CRL (that byte
 * 0); *crl and *crl2 both receive it, *len the CRL's length. Release it once with FreeCRL.
 * 0; 2 empty name or another source; 16 (*ext: the store's code, or 281 to 283; a file that
 * is not a regular file, a FIFO nobody writes included, is 283 at once). A proxy the store
 * client cannot apply (TCRTSIMPLE::ProxyError: 205 for a URL that does not parse or whose
 * scheme is not http, https, socks4, socks5 or telnet, 204 for settings the socket cannot
 * take) answers 16 with that code before any connection: the directory is never asked
 * around the proxy. A fetch
 * from the store waits for a directory that accepts and never answers one store time-out:
 * the one last given to the archive API (CArchSetParam parameter 12, on any handle, before
 * this call), else 600 seconds. The other functions here reach no directory. */
int GetCRLEx(void** crl, int source, const char* name, const char* proxy, void** crl2, long* len, int* ext);
int GetCRL(void** crl, int source, const char* name, void** crl2, long* len, int* ext);
void FreeCRL(void* buf);
/* Validity of the certificate kept with the key: 0; 152; 168; 279; provider wrapper codes. */
int vGetCrtValidity(const char* container, int keyType, time_t* notBefore, time_t* notAfter, void* reserved,
                    int* cspErr);
/* A certificate request for a new key of the kind of keyType into out; *outLen is the size
 * of out on entry and the request's length on return. 0; 152; provider wrapper codes. */
int vGetCrtRequest(const char* container, int keyType, void* reserved, unsigned char* out, unsigned int* outLen,
                   int* cspErr);
/* Keeps the certificate with the exchange key, else with the signature key. 0; 2; provider
 * wrapper codes. */
int vSetCrtToCont(const char* container, unsigned char* cert, int len, int* cspErr);
/* The first value of the signed attribute oid of signer 0 into out, NUL-terminated (len + 1
 * bytes always suffice), its length into *outLen (when given). 0; 2; 12; 3 (out ""). */
int vGetCmsAttribute(unsigned char* cms, unsigned int len, const char* oid, unsigned char* out, long* outLen);
int vGetRequestTransID(unsigned char* cms, unsigned int len, unsigned char* out);

#ifdef __cplusplus
}
#endif

#endif
