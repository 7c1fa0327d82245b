/* The certificate verifier TCRTVERIFY and its process-wide instance cert_vrf.
 *
 * A certificate is acceptable when it is inside its validity, carries every required
 * certificate policy and none of the forbidden ones, was issued and signed by the loaded CA
 * and is not revoked by the loaded CRL. Signatures are checked by the cryptographic provider
 * (bound through kcsp_binding.h), never by a library of its own.
 *
 * Decisions callers rely on:
 *  - Without a complete, unexpired CA, Verify cannot tell who issued a certificate: after
 *    the validity and policy steps it answers 285 and never 0, whether CheckCA has dropped
 *    an expired CA or not yet. Without a CRL the revocation step is skipped (revocation not
 *    checked); ChkVerify reports that state.
 *  - A CA is complete when its signature algorithm, its subjectKeyIdentifier (at least 2
 *    octets) and its DER are all known. A CA certificate without a usable key identifier is
 *    accepted by SetCA (0) but is not complete: CheckCA answers 0 and Verify answers 285.
 *    Such a CA, like any unexpired CA, is kept until it expires.
 *  - A provider that reports version 0x340, 0x440 or 0x540 has no hash for these
 *    signatures: every signature check fails (280 for certificates, 167 for CRLs).
 *  - A CRL is in force only under the CA that checked it. SetCRL(der, len, 1) checks its
 *    issuer and signature against the complete, unexpired CA in force; while there is none
 *    it refuses the CRL with 285 (the CRL is not kept to be checked later, so no CRL ever
 *    waits unchecked for a CA, and a caller gives it again once the CA is loaded).
 *    SetCRL(der, len, 0) loads a CRL without checking it, at the caller's choice.
 *  - Dropping the CA (CheckCA on expiry) or loading one into an empty verifier drops the
 *    CRL as well, whether it was checked under the old CA or not checked at all: a new CA
 *    starts without a CRL, and revocation is not checked until its CRL is loaded.
 *  - A replacement CRL is read and checked aside and put in force only once it passed: bytes
 *    that fail their check (a forged signature, another key under the CA's name, a cut or
 *    expired CRL) never lift the revocations of a valid CRL in force. Where no valid CRL is
 *    in force, a failed SetCRL leaves none.
 *  - No CRL older than the one in force replaces it, whichever call hands it over: a CRL of
 *    the same issuer with a lower cRLNumber (or, where either has no cRLNumber or the two
 *    cover different certificates, see below, an earlier thisUpdate) is refused with 274 and
 *    the CRL in force stays. The same CRL given again,
 *    or one with an equal number, is taken. CRLs of one issuer are those checked under the
 *    CA in force, or those whose issuer Names are one Name (compared as structures); a CRL
 *    of another issuer is not older. A CRL in force that was taken unchecked keeps no
 *    checked CRL out.
 *  - The hourly reload rule (SetCRL answers 0 without reading its input) holds only while
 *    the CRL in force was checked under the CA in force and that CA is unexpired: an
 *    unchecked CRL, or one checked under a CA that has expired but is not yet dropped,
 *    never keeps a later CRL out. Under such a CA, SetCRL(der, len, 1) answers 285 as
 *    without a CA.
 *  - A trust anchor must be allowed to sign certificates: SetCA refuses (286) a certificate
 *    whose basicConstraints does not say cA TRUE (an empty basicConstraints is cA FALSE),
 *    or whose keyUsage lacks keyCertSign. A CA without basicConstraints, or without
 *    keyUsage, still loads, since existing CAs may lack them.
 *  - What an issuer marks critical is honoured or the object is not used. A certificate with
 *    a critical extension outside the list below is refused with 288: Verify answers it after
 *    the issuer and signature steps, and SetCA loads no CA (a CA that constrains what it
 *    issues in a way the verifier does not check is not trusted blindly). Recognised in a
 *    certificate: the extensions the library reads (subjectKeyIdentifier, keyUsage,
 *    basicConstraints, cRLDistributionPoints, certificatePolicies, authorityKeyIdentifier),
 *    and those of RFC 5280 4.2.1 an end entity may carry without the verifier acting on them
 *    (subjectDirectoryAttributes, subjectAltName, issuerAltName, extKeyUsage, freshestCRL).
 *    Not recognised, so refused when critical: the constraints a CA sets on what it issues
 *    (nameConstraints, policyConstraints, policyMappings, inhibitAnyPolicy), which the
 *    verifier does not apply, and every other extension, private ones included. An extension
 *    that is not critical is never a reason to refuse.
 *  - Only a CRL that says which of the CA's certificates it covers enters force, whichever
 *    call hands it over, checked or taken unchecked; a refused CRL leaves the CRL in force as
 *    it was and never enters the order of the CA's CRLs. Refused: 287 a delta CRL
 *    (deltaCRLIndicator, critical or not) and a CRL whose issuingDistributionPoint scopes it
 *    to CA or attribute certificates, to some reasons (onlySomeReasons) or makes it indirect;
 *    288 a CRL with a critical extension other than authorityKeyIdentifier, issuerAltName,
 *    cRLNumber, issuingDistributionPoint, freshestCRL or authorityInfoAccess, or with an entry
 *    whose critical extension is other than reasonCode, holdInstructionCode or invalidityDate
 *    (an entry's certificateIssuer included); 272 an issuingDistributionPoint that does not
 *    read (empty, an unknown field) and an extension given twice.
 *    The CA's complete CRL (no issuingDistributionPoint) covers every certificate. Two
 *    narrower forms are usable: a CRL whose issuingDistributionPoint names its distribution
 *    point covers a certificate whose cRLDistributionPoints names that point (a point without
 *    reasons and without cRLIssuer), and every certificate of its issuer when the point is
 *    the issuer's own Name (RFC 5280 6.3.3); names are compared as structures, a directoryName
 *    as a Name, a name relative to the CRL issuer under the issuer's Name, any other
 *    GeneralName by its type and octets. A CRL with onlyContainsUserCerts covers the
 *    certificates that are not CA certificates (basicConstraints cA TRUE). Verify answers 289
 *    for a certificate the CRL in force does not cover, never 0. A narrower CRL never replaces
 *    a complete CRL in force (287); a complete CRL replaces it. CRLs of one scope share a
 *    numbering sequence and are ordered by cRLNumber; CRLs of two scopes by thisUpdate.
 *  - A listed certificate is revoked unless its entry's reasonCode is 8 (removeFromCRL);
 *    an entry without extensions or without a reasonCode revokes.
 *  - Times are compared with their century: UTCTime years 50-99 are 1950-1999, 00-49
 *    2000-2049, GeneralizedTime as written; now is the current UTC time. Bounds are
 *    inclusive (a certificate whose notAfter is now is still valid).
 *
 * Results are 0 or the extended codes (texts in ext_codes.h) below; the codes of the
 * certificate parser (200-216, cert_codes.h), of the extension reader (negative,
 * extn_codes.h) and of the provider steps pass through unchanged.
 *
 * Thread-safe builds guard the verifier with one reader-writer lock: Verify runs under the
 * read lock (several verifications, provider calls included, run at once); SetCA, SetCRL,
 * SetPolicy and the dropping of an expired CA or CRL take the write lock. A CA and the CRL
 * it checked change within one hold of the write lock, so a Verify on another thread never
 * meets a CA with a CRL checked under another one. The helper steps
 * (verify_crt_policy, verify_crt, verify_crl, is_revk_crt) take no lock: they are run by
 * Verify and SetCRL under theirs. */
#ifndef ZELTO_CRT_VERIFY_H
#define ZELTO_CRT_VERIFY_H

#include <time.h>

#include "xrwlock.h"

#define CRTV_OK 0
#define CRTV_ERR_PROVIDER_LOAD 151  /* the provider cannot be bound */
#define CRTV_ERR_PARAMETERS 152     /* empty container name */
#define CRTV_ERR_ACQUIRE 156        /* CPAcquireContext failed */
#define CRTV_ERR_USER_KEY 158       /* CPGetUserKey failed */
#define CRTV_ERR_IMPORT_KEY 160     /* CPImportKey failed */
#define CRTV_ERR_CREATE_HASH 161    /* CPCreateHash failed */
#define CRTV_ERR_HASH_DATA 162      /* CPHashData failed */
#define CRTV_ERR_CRL_SIGNATURE 167  /* CPVerifySignature failed (a CRL's signature) */
#define CRTV_ERR_KEY_PARAM 168      /* reading the CA certificate kept with the key failed */
#define CRTV_ERR_NO_HASH 171        /* the signature algorithm has no provider hash */
#define CRTV_ERR_ALLOC 270
#define CRTV_ERR_CERT 271           /* certificate structure (no extensions, no algorithm) */
#define CRTV_ERR_CRL 272            /* CRL structure */
#define CRTV_ERR_CERT_VALIDITY 273  /* certificate outside its validity */
#define CRTV_ERR_CRL_VALIDITY 274   /* CRL (or CA certificate) outside its validity */
#define CRTV_ERR_REVOKED 278
#define CRTV_ERR_NOT_FROM_CA 279    /* algorithm or authority key identifier differ from the CA's */
#define CRTV_ERR_SIGNATURE 280      /* a certificate's signature does not verify */
#define CRTV_ERR_POLICIES 284
#define CRTV_ERR_NO_CA 285          /* no complete, unexpired CA to check the issuer against */
#define CRTV_ERR_NOT_CA 286         /* the certificate offered as CA may not sign certificates */
#define CRTV_ERR_CRL_SCOPE 287      /* the CRL is not the CA's complete CRL (see above) */
#define CRTV_ERR_CRITICAL_EXTENSION 288 /* a critical extension the verifier does not recognise */
#define CRTV_ERR_NOT_COVERED 289    /* the certificate is outside the scope of the CRL in force */

/* The CRL is loaded again at most once in this many seconds while its nextUpdate lies ahead. */
#define CRTV_CRL_RELOAD_SECONDS 3600

#ifdef __cplusplus

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TCertificate;
class TCRL;
namespace zelto {
struct CrlScope;
}

class TCRTVERIFY {
public:
    /* No CA, no CRL, empty policy lists. */
    TCRTVERIFY();
    ~TCRTVERIFY();
    TCRTVERIFY(const TCRTVERIFY&) = delete;
    TCRTVERIFY& operator=(const TCRTVERIFY&) = delete;

    /* CA from the certificate kept with the signature key of a provider key container.
     * 0 at once while an unexpired CA is loaded. 151, 152, 156, 158, 168, 270 and the codes
     * of SetCA(der, len). Holds no lock while it talks to the provider (only SetCA(der, len)
     * takes the write lock). */
    int SetCA(const char* container);
    /* CA from DER. 0 at once while an unexpired CA is loaded, its notAfter second included
     * (whatever is given: bytes that fail their load drop nothing then); else the
     * current CA and the CRL are dropped and this one loaded: 271 empty input or no
     * extensions or no signature algorithm, 274 outside its validity, 286 not allowed to
     * sign certificates, 288 a critical extension not recognised, parser codes. A failure
     * leaves no CA (and no CRL). */
    int SetCA(const unsigned char* der, unsigned long len);
    /* CRL from DER, indexed for lookups. 0 at once, without reading der, while the loaded
     * CRL is the CA's complete CRL (no scope), was checked under the CA in force (unexpired),
     * its nextUpdate lies ahead and it was loaded less than an hour ago.
     * Else der is read and checked aside, and replaces the current CRL only once it passed:
     * 272 unreadable, 274 outside its validity or without nextUpdate; with verify non-zero
     * also 285 (no complete, unexpired CA in force), 279 (not from the CA) and 167
     * (signature); then, checked or not, 287 and 288 for a CRL that may not enter force, and
     * 274 for one older than the one in force, 287 for a narrower one where a complete one is
     * in force (see above). A failure
     * leaves the current CRL in force while it is valid (nextUpdate not past and, when it
     * was checked, its CA still in force), with its load time, so the next SetCRL reads its
     * input; otherwise it leaves no CRL. The load time is set when a CRL is loaded or none
     * is left. */
    int SetCRL(const unsigned char* der, unsigned long len, int verify);
    /* 0 when the DER certificate is acceptable; 271, 273, 284, 285 (no complete CA), 279, 280,
     * 288 (a critical extension not recognised), 289 (outside the scope of the CRL in force),
     * 272, 278 and the passed-through codes. Never changes the verifier. */
    int Verify(const unsigned char* der, unsigned long len);
    /* 1 when a complete, unexpired CA is loaded; an expired CA is dropped with the CRL (0);
     * 0 when none. */
    int CheckCA();
    /* 1 when a CRL is loaded and its nextUpdate is not past; an expired CRL is dropped (0). */
    int CheckCRL();
    /* 1 while the loaded CRL is the CA's complete CRL, was checked under the CA in force,
     * that CA is complete and unexpired and the CRL's nextUpdate lies ahead; else 0 (one
     * loaded unchecked, one scoped to a distribution point or to end entities, one checked
     * under a CA that has expired since). Drops nothing. */
    int CheckCRLUnderCA();
    /* Replaces the required (which 0) or forbidden (other values) policy OIDs by copies;
     * NULL entries stay NULL (they match no certificate). A NULL list or count 0 empties the
     * list; a list equal to the current one (same count, same strings in order) is kept, and
     * so is the current one when memory for the copies runs out. */
    void SetPolicy(int which, const char* const* oids, int count);

    /* Steps of Verify and SetCRL (no lock of their own). */
    int verify_crt_policy(TCertificate* cert, const char* const* req, int reqCount, const char* const* forb,
                          int forbCount);
    int verify_crt(TCertificate* cert);
    /* The loaded CRL's issuer and signature against the CA: 0; 272; 270; 279; 167; 285
     * without a complete CA. */
    int verify_crl();
    /* The revocation step: 0 with *revoked set; 289 when the loaded CRL does not cover the
     * certificate; 272, 270 and the readers' codes. */
    int is_revk_crt(TCertificate* cert, int* revoked);
    /* A self-signed certificate's signature checked with its own public key. */
    int verify_ca(TCertificate* cert);
    /* The signature sig over data checked with the public key of keyCert (a DER certificate
     * or bare key bits) through the provider; a failing signature is tried once more with
     * its bytes reversed. 0, 151, 156, 160, 161, 162, 167, 171, 270. */
    static int check_sign(const char* alg, const unsigned char* data, long dataLen, const unsigned char* keyCert,
                          long keyCertLen, const unsigned char* sig, long sigLen);
    /* Makes the container's usable GOST keys current (the shared key selection). */
    static void set_gost_keys(unsigned long hProv);

private:
    struct Policy {
        bool present;
        std::string oid;
        bool operator==(const Policy& o) const { return present == o.present && oid == o.oid; }
    };

    bool caComplete() const;
    /* A CA is loaded and not expired at now (a 15-character time text), its notAfter second
     * included. */
    bool caUnexpired(const std::string& now) const;
    /* Complete and not expired at now. */
    bool caInForce(const std::string& now) const;
    /* A CRL checked under the CA in force, its nextUpdate later than now. */
    bool checkedCRLInForce(const std::string& now) const;
    void dropCA();
    void dropCRL();
    int loadCA(const unsigned char* der, unsigned long len);
    /* A CRL read and checked aside (defined in crt_verify.cpp). */
    struct CrlCandidate;
    int readCRL(const unsigned char* der, unsigned long len, int verify, CrlCandidate& out);
    /* The CRL's issuer and signature against the CA (verify_crl's step for any CRL). */
    int checkCRLSignature(TCRL& crl);
    /* 0 unless the loaded CRL is in force and the candidate may not replace it: 287 when the
     * one in force is complete and the candidate covers less; 274 when the candidate is an
     * older CRL of its issuer; 272 when the candidate cannot be read. */
    int admissibleAfterInForce(const CrlCandidate& next, const std::string& now);
    /* The loaded CRL may stay through a failed replacement: its nextUpdate is not past and,
     * when it was checked, its CA is still in force. */
    bool crlStillInForce(const std::string& now) const;
    int verifyLocked(const unsigned char* der, unsigned long len);
    static int policyStep(TCertificate* cert, const std::vector<Policy>& req, const std::vector<Policy>& forb);

    TCRL* crl_;
    /* What the loaded CRL covers when it is not a complete CRL; null for a complete one. */
    std::unique_ptr<zelto::CrlScope> crlScope_;
    time_t crlLoadTime_;
    /* The CRL's issuer and signature were checked against the CA in force. */
    bool crlChecked_;
    /* Times kept in the 15-character form "YYYYMMDDhhmmssZ" so that they compare with their
     * century; empty when not set. */
    std::string caNotAfter_;
    std::string caSignAlgorithm_;
    std::string crlNextUpdate_;
    std::vector<uint8_t> caKeyId_;
    std::vector<uint8_t> caCert_;
    std::vector<Policy> required_;
    std::vector<Policy> forbidden_;
    /* Used in the thread-safe builds only; present in every build so the layout is one. */
    xrwlock_t lock_;
};

/* The process-wide verifier, made by the library's start-up object (zelto_startup.h) and never
 * destroyed. */
extern TCRTVERIFY* cert_vrf;

#endif /* __cplusplus */

#endif
