/* PKCS attribute sets: SET OF Attribute { OBJECT IDENTIFIER type, SET OF values } as CMS,
 * PKCS #9, PKCS #12 bags and SCEP use them. Built attribute by attribute under per-type rules,
 * loaded from DER and validated, and queried by the dotted text of the type OID. When a type
 * occurs more than once the last attribute carrying it is the one every lookup finds. */
#ifndef ZELTO_TPKCS_ATTRIBUTES_H
#define ZELTO_TPKCS_ATTRIBUTES_H

#include "pkcs_attr_codes.h"

#define PKA_OID_CONTENT_TYPE "1.2.840.113549.1.9.3"
#define PKA_OID_MESSAGE_DIGEST "1.2.840.113549.1.9.4"
#define PKA_OID_SIGNING_TIME "1.2.840.113549.1.9.5"
#define PKA_OID_CHALLENGE_PASSWORD "1.2.840.113549.1.9.7"
#define PKA_OID_SIGNING_DESCRIPTION "1.2.840.113549.1.9.13"
#define PKA_OID_EXTENSION_REQUEST "1.2.840.113549.1.9.14"
#define PKA_OID_FRIENDLY_NAME "1.2.840.113549.1.9.20"
#define PKA_OID_LOCAL_KEY_ID "1.2.840.113549.1.9.21"
#define PKA_OID_RANDOM_NONCE "1.2.840.113549.1.9.25.3"
#define PKA_OID_SIGNING_CERTIFICATE "1.2.840.113549.1.9.16.2.12"
#define PKA_OID_PROVIDER_NAME "1.3.6.1.4.1.311.17.1"
#define PKA_OID_SCEP_MESSAGE_TYPE "2.16.840.1.113733.1.9.2"
#define PKA_OID_SCEP_PKI_STATUS "2.16.840.1.113733.1.9.3"
#define PKA_OID_SCEP_FAIL_INFO "2.16.840.1.113733.1.9.4"
#define PKA_OID_SCEP_SENDER_NONCE "2.16.840.1.113733.1.9.5"
#define PKA_OID_SCEP_RECIPIENT_NONCE "2.16.840.1.113733.1.9.6"
#define PKA_OID_SCEP_TRANSACTION_ID "2.16.840.1.113733.1.9.7"

#ifdef __cplusplus

#include "tasn1.h"

class TPkcsAttributes : private TASN1 {
public:
    TPkcsAttributes();
    virtual ~TPkcsAttributes();

    long GetAttributesFullASNSize();
    /* Writes the SET's DER (GetAttributesFullASNSize octets). */
    int GetAttributesFullASN(unsigned char* out);
    /* Loads a DER SET OF Attribute that fits in len octets; a failed load changes nothing. */
    int SetAttributesFullASN(const unsigned char* der, long len);
    /* The same with the length taken from the element's own header. */
    int SetAttributesFullASN(const unsigned char* der);

    /* Adds a value: form 0 the content octets (written with the type's tag), form 1 one
     * complete DER value. replace deletes the attribute's earlier values. */
    int SetAttribute(const char* oid, int form, const unsigned char* value, long len, bool replace);
    /* The ESS signing-certificate attribute with one ESSCertID holding only certHash. */
    int SetAttribute12(const unsigned char* certHash, long len);
    /* Validates one complete DER Attribute of len octets and appends it. */
    int SetSingleAttributeFull(const unsigned char* der, long len);

    int GetAttributeValuesCount(const char* oid);
    /* Value i in the tree's value form (OID as text, small INTEGER in host order, BIT STRING
     * without the unused-bits octet, else the content), pointing into the tree. */
    int GetPrimitiveValueAttribute(const char* oid, int i, unsigned char** value, long* len);
    long GetAttributeValueSize(const char* oid, int i);
    int GetAttributeValue(const char* oid, int i, unsigned char* out);
    long GetSingleAttributeSize(const char* oid);
    int GetSingleAttribute(const char* oid, unsigned char* out);
    /* OID texts of all attributes in set order; the array and texts belong to the object. */
    int GetAttributesList(char*** list, int* count);
    void FreeAttributesList();
    int DelAttribute(const char* oid);
    int DelAttributeValue(const char* oid, int i);
    bool HaveAttribute(const char* oid);

    /* Validates a DER attribute set without touching the object. */
    int checkAttributes(const unsigned char* der, long len);
    int checkAttributes(const unsigned char* der);
    /* Loads DER Extensions into a fresh TExtensions and answers its code. */
    int checkExts(const unsigned char* der, long len);
    /* Position of the attribute (last match); negative when empty or not found. */
    int findAttrLevel(const char* oid);

private:
    int lookup(const char* oid, TLVNODE** attr);
    int valueAt(const char* oid, int i, TLVNODE** value);
    int putValue(const char* oid, const unsigned char* der, long len, bool replace);

    char** list_ = nullptr;
    bool empty_ = true;
    int nodeCount_ = 0;
    long nodeLen_ = 0;
    unsigned char nodeTag_ = 0;
    unsigned char* nodeValue_ = nullptr;
};

#endif /* __cplusplus */

#endif
