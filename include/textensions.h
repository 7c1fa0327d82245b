/* X.509 Extensions (SEQUENCE OF Extension) of certificates, CRLs, CRL entries and requests:
 * validated on load and read in place. Getters parse an extension's value apart from the
 * tree, so the loaded encoding never changes. When an OID occurs more than once the last
 * extension carrying it is the one every lookup finds (stored objects rely on that). */
#ifndef ZELTO_TEXTENSIONS_H
#define ZELTO_TEXTENSIONS_H

#include "extn_codes.h"

#define EXTN_OID_SUBJECT_KEY_ID "2.5.29.14"
#define EXTN_OID_KEY_USAGE "2.5.29.15"
#define EXTN_OID_BASIC_CONSTRAINTS "2.5.29.19"
#define EXTN_OID_CRL_NUMBER "2.5.29.20"
#define EXTN_OID_REASON "2.5.29.21"
#define EXTN_OID_HOLD_INSTRUCTION "2.5.29.23"
#define EXTN_OID_INVALIDITY_DATE "2.5.29.24"
#define EXTN_OID_DELTA_CRL "2.5.29.27"
#define EXTN_OID_POLICIES "2.5.29.32"
#define EXTN_OID_AUTH_KEY_ID "2.5.29.35"
#define EXTN_OID_EXT_KEY_USAGE "2.5.29.37"

#ifdef __cplusplus

#include "tasn1.h"

class TExtensions : private TASN1 {
public:
    TExtensions();
    virtual ~TExtensions();

    /* Loads the Extensions DER at der, which must fit in len octets. */
    int SetExtensionsFullASN(const unsigned char* der, long len);
    /* The same with the length taken from the element's own header. */
    int SetExtensionsFullASN(const unsigned char* der);
    /* Validates an Extensions encoding without touching the object. */
    int checkExtensions(const unsigned char* der, long len);
    int checkExtensions(const unsigned char* der);
    bool IsEmpty() const { return empty_; }

    bool HaveExtension(const char* oid);
    int findExtension(const char* oid);
    bool IsCritical(const char* oid);
    /* The extnValue octets (pointing into the tree) and the critical flag. */
    int GetExtensionValue(const char* oid, bool* critical, unsigned char** value, long* length);

    /* OID texts of all / of the critical extensions, in extension order (tree-owned). */
    int GetExtensionsList(char*** list, int* count);
    int GetCriticalExtensionsList(char*** list, int* count);
    void FreeExtensionsList();
    void FreeCriticalExtensionsList();

    long GetSubjectKeyIDSize();
    int GetSubjectKeyID(unsigned char* out);
    /* Parts of the authority key identifier: 0 keyIdentifier, 1 authorityCertIssuer as a
     * SEQUENCE of its GeneralNames, 2 authorityCertSerialNumber (INTEGER convention). */
    long GetAuthKeyIDPartSize(int part);
    int GetAuthKeyIDPartVal(int part, unsigned char* out);
    /* Up to the first four octets of the KeyUsage bits, first octet first in memory. */
    int GetKeyUsage(unsigned int* bits);
    int GetBasicConstraints(bool* ca, int* pathLen);
    /* Own copies of the KeyPurposeId / policy OIDs, freed by the Free call or the next get. */
    int GetExtenKeyUsage(char*** list, int* count);
    void FreeExtendedKeyUsage();
    int GetCertPolicies(char*** list, int* count);
    void FreeCertPolicies();
    long GetCRLNumberSize();
    int GetCRLNumber(unsigned char* out);
    long GetDeltaCRLIndicatorSize();
    int GetDeltaCRLIndicator(unsigned char* out);
    int GetRevocationReason(int* reason);
    /* The OID text, at most 255 characters and the terminator. */
    int GetHoldInstuctionCode(char* out);
    /* 15 characters and the terminator; a UTCTime year 50-99 is 1950-1999, 00-49 2000-2049. */
    int GetInvalidityDate(char* out);

private:
    TLVNODE* extension(const char* oid);
    TLVNODE* extnValue(TLVNODE* ext);
    int loadValue(const char* oid, class ExtValue& v);
    long authPart(int part, unsigned char* out);
    long integerValue(const char* oid, unsigned char* out);
    int oidList(const char* oid, bool policies, char*** list, int* count);
    void clear();

    char** extList_ = nullptr;
    char** critList_ = nullptr;
    char** policyList_ = nullptr;
    char** ekuList_ = nullptr;
    int extCount_ = 0;
    int critCount_ = 0;
    int policyCount_ = 0;
    int ekuCount_ = 0;
    bool empty_ = true;
};

#endif /* __cplusplus */

#endif
