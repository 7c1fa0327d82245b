/* TCMS: one CMS ContentInfo of the content types data, signedData, envelopedData,
 * digestedData, encryptedData or authenticatedData, built step by step or loaded from DER or
 * BER and validated for its type.
 *
 * Building: CreateCMS makes a skeleton of the type; the add operations fill it in any order
 * they allow; GetCMSSize removes the optional parts that stayed empty and answers the DER size,
 * so it must come before GetCMSFull (which writes without pruning). Certificates and CRLs are
 * added before GetCMSSize: a list pruned there is never made again.
 * Loading: SetCMSFull replaces the whole tree and answers the content type.
 *
 * Values handed out by pointer point into the object and stay valid until it is changed,
 * reloaded or destroyed: an OID as dotted text, a non-negative INTEGER of up to four content
 * octets (five with a leading zero) as a host-order unsigned 32-bit value of length 4, a BIT
 * STRING without its unused-bits octet, anything else as its content octets. Text getters
 * that have nothing to return answer "".
 *
 * Attribute sets are stored under their context tags ([0], [1], [2], [3]) and handed out as
 * DER SET OF Attribute (tag 0x31), the form over which signatures and MACs are computed; the
 * attributes keep the order in which they were given or received.
 *
 * An object belongs to one caller at a time: getters too move the tree's current position and
 * scratch values while they run. Result codes are in cms_codes.h. */
#ifndef ZELTO_TCMS_H
#define ZELTO_TCMS_H

#include "cms_codes.h"

#ifdef __cplusplus

#include "tasn1.h"

class TCMS : private TASN1 {
public:
    TCMS();
    virtual ~TCMS();
    TCMS(const TCMS&) = delete;
    TCMS& operator=(const TCMS&) = delete;

    /* ---- ContentInfo core ---- */

    /* Starts a skeleton of the type (CMS_TYPE_*). 0; -2 type outside 0..5 (an object that
     * was created is then left not created, its tree unchanged). Any earlier content of the
     * object is dropped first. */
    int CreateCMS(int type);
    /* signedData, digestedData, authenticatedData: replaces the encapContentInfo by
     * { oid, [0] { OCTET STRING content } }, or { oid } alone (detached) when content is null
     * or len below 1. data: the content OCTET STRING (oid unused; content required).
     * 0; -1 not created; -2 envelopedData or encryptedData; -3 data without content;
     * -4 oid null or not an OID (not for data). */
    int AddPlainContent(const char* oid, const unsigned char* content, long len);
    /* envelopedData, encryptedData: replaces the encryptedContentInfo by { contentType,
     * { encAlg, NULL }, [0] IMPLICIT encContent }, the [0] left out when encContent is null
     * or len below 1. 0; -1 not created; -2 another type; -4 an OID text null or not an OID. */
    int AddEncryptedContent(const char* contentType, const char* encAlg, const unsigned char* encContent, long len);
    /* Removes the empty optional parts (empty certificate and CRL lists, an empty
     * originatorInfo, empty ukm, digestAlgorithm and authAttrs of authenticatedData) and
     * answers the DER size of the ContentInfo; -1 not created. Repeated calls answer the
     * same size. */
    long GetCMSSize();
    /* Writes the DER of the whole tree (GetCMSSize octets). 0; -1 out null. */
    int GetCMSFull(unsigned char* out);
    /* The same into a buffer of size octets; -1 out null or too small. */
    int GetCMSFull(unsigned char* out, long size);
    /* Loads and validates a ContentInfo of exactly len octets (BER accepted: indefinite
     * lengths, constructed strings merged). Answers the content type 0..5, or -1 bad framing
     * (the tree unchanged), -2 not { non-empty OID, x } of two elements, -3 a content type not
     * taken, -4 no [0] holding one element or an invalid inner structure. After -2, -3 and -4
     * the tree is empty; after every failure the object is not created. */
    int SetCMSFull(const unsigned char* der, long len);
    /* eContentType or contentType of the content; for data the data OID. */
    const char* GetContentType();
    /* The content octets: 0 found; 1 none (detached, or no encrypted content), len 0;
     * -1 not created; -2 malformed. */
    int GetContent(unsigned char** data, long* len);
    /* Content-encryption algorithm of envelopedData and encryptedData; "" otherwise. */
    const char* GetContentEncAlgorithm();
    /* Version of the inner structure; -1 not created or data. */
    int GetCMSVersion();

    /* ---- Certificate and CRL lists (kind 0 certificates, 1 CRLs) ---- */

    /* Adds a DER certificate or CRL to the list of signedData, or to the originatorInfo of
     * envelopedData and authenticatedData. 0; -1 not created; -2 allocation; -3 kind;
     * -4 not a valid certificate / CRL; -5 the list or originatorInfo is missing (pruned);
     * -6 the content type has no lists. Nothing changes on failure. */
    int AddAditionalInfo(int kind, const unsigned char* der, long len);
    bool HaveAdditionalInfo(int kind);
    /* count; -1 not created; -2 kind; -3 list missing; -4 no lists for the type. */
    int GetAdditionalInfosCount(int kind);
    /* DER size of item j; -1; -2; -3; -4 j out of range; -5 no lists for the type. */
    long GetAdditionalInfoSize(int kind, int j);
    /* Writes item j (GetAdditionalInfoSize octets); codes as the size getter. */
    int GetAdditionalInfo(int kind, int j, unsigned char* out);

    /* ---- SignedData ---- */

    /* Appends a SignerInfo { version, sid, digestAlgorithm, [0] signedAttrs, signatureAlgorithm,
     * signature, [1] unsignedAttrs } and collects the digest algorithm once into
     * digestAlgorithms. idType 0 issuerAndSerialNumber or 1 subject key identifier of the DER
     * certificate cert; 3 the key identifier bytes cert. The attribute sets (either may be
     * null) are DER SET OF Attribute, stored as given under [0] / [1].
     * 0; -1 not a created signedData; -2 id type; -3 identifier not built; -4 invalid signed
     * attributes; -5 invalid unsigned attributes; -6 bad signature arguments (cms_codes.h).
     * A failed call leaves the SignedData as it was. */
    int AddSignature(int idType, const unsigned char* cert, long certLen, const char* digestOid,
                     const unsigned char* signedAttrs, const char* signatureOid, const unsigned char* signature,
                     long signatureLen, const unsigned char* unsignedAttrs);
    /* The same with the sizes of the buffers holding the attribute sets. */
    int AddSignature(int idType, const unsigned char* cert, long certLen, const char* digestOid,
                     const unsigned char* signedAttrs, long signedAttrsLen, const char* signatureOid,
                     const unsigned char* signature, long signatureLen, const unsigned char* unsignedAttrs,
                     long unsignedAttrsLen);
    /* Signer getters: -1 not a created signedData, -2 index i outside 0..count-1. */
    int GetSignersCount();
    int GetSignerInfoVersion(int i);
    /* 0 issuerAndSerialNumber; 1 key identifier; -3 another form. */
    int GetSignerIdType(int i);
    int GetSignerKeyId(int i, unsigned char** id, long* len);
    long GetSignerIssuerSize(int i);
    int GetSignerIssuer(int i, unsigned char* out);
    int GetSignerSerial(int i, unsigned char** serial, long* len);
    /* -4 when the serial does not fit the 32-bit form. */
    int GetSignerSerial(int i, unsigned int* serial);
    /* which 0 signed, 1 unsigned attributes. */
    bool SignerHaveAttributes(int i, int which);
    /* DER size as SET OF; -1; -2 which; -3 index; -4 absent. */
    long GetSignerAttributesSize(int i, int which);
    /* Writes the set as SET OF (tag 0x31); codes as the size getter. */
    int GetSignerAttributes(int i, int which, unsigned char* out);
    /* Digest and signature algorithm OIDs and the signature octets of signer i. */
    int GetSignature(int i, char** digestOid, char** signatureOid, unsigned char** signature, long* len);

    /* ---- EnvelopedData: originators, recipients, unprotected attributes ---- */
    /* env/auth below: a created envelopedData or authenticatedData whose recipientInfos
     * exist; anything else answers -1 (or false). */

    /* Appends a key-agreement recipient info { 3, [0] originator, [1] ukm, { keyEncAlgOid,
     * NULL }, recipientEncryptedKeys } whose originator is the identifier of idType 0..3.
     * 0; -1 not created; -2 other type; -3 idType; -4 originator identifier not built;
     * -5 keyEncAlgOid null or not an OID. Nothing is added on failure. */
    int AddOriginator(int idType, const unsigned char* cert, long certLen, const char* keyEncAlgOid);
    /* Appends { rid, OCTET STRING encryptedKey } to the last recipient info; rid is
     * issuerAndSerialNumber (idType 0) or [0] { subject key identifier } (idType 1).
     * 0; -1; -2; -3 idType; -4 no usable recipient info; -5 identifier not built;
     * -6 no encrypted key (null, or a length below 1). Nothing is added on failure. */
    int AddRecipient(int idType, const unsigned char* cert, long certLen, const unsigned char* encryptedKey,
                     long keyLen);
    /* envelopedData, encryptedData: sets (replaces) the [1] unprotectedAttrs from a DER
     * SET OF Attribute. 0; -1; -2 other type; -3 invalid set (an existing set is kept). */
    int AddUnprotectedAttributes(const unsigned char* attrs);
    /* The same with the size of the buffer holding the set. */
    int AddUnprotectedAttributes(const unsigned char* attrs, long len);
    bool HaveUnprotectedAttributes();
    /* DER size as SET OF; -1 state or type; -2 absent. */
    long GetUnprotectedAttribSize();
    int GetUnprotectedAttributes(unsigned char* out);
    /* Number of recipient infos (one originator each); -1. */
    int GetOriginatorIdsCount();
    /* 0 issuerAndSerialNumber, 1 key identifier, 2 originator public key; -3 other; -1; -2. */
    int GetOriginatorIdType(int i);
    int GetOriginatorKeyId(int i, unsigned char** id, long* len);
    long GetOriginatorIssuerSize(int i);
    int GetOriginatorIssuer(int i, unsigned char* out);
    int GetOriginatorSerial(int i, unsigned char** serial, long* len);
    /* -4 when the serial does not fit the 32-bit form. */
    int GetOriginatorSerial(int i, unsigned int* serial);
    /* Algorithm OID and key octets of an originator public key; -3 other form. */
    int GetOriginatorPublicKey(int i, char** algOid, unsigned char** key, long* len);
    /* Recipient entries of recipient info i; -1; -2. */
    int GetRecipientsCount(int i);
    /* 0 issuerAndSerialNumber, 1 [0] { [0] key identifier }; -4 other; -1; -2 index i;
     * -3 index j. The identifier getters answer -4 for a rid of another form; the 32-bit
     * serial getter -5 when the serial does not fit the 32-bit form. */
    int GetRecipientIdType(int i, int j);
    int GetRecipientKeyId(int i, int j, unsigned char** id, long* len);
    long GetRecipientIssuerSize(int i, int j);
    int GetRecipientIssuer(int i, int j, unsigned char* out);
    int GetRecipientSerial(int i, int j, unsigned char** serial, long* len);
    int GetRecipientSerial(int i, int j, unsigned int* serial);
    int GetRecipientEncryptedKey(int i, int j, unsigned char** key, long* len);

    /* ---- DigestedData ---- */

    /* Sets digestAlgorithm { digestOid, NULL } and (replacing an earlier one) the digest.
     * 0; -1 not created; -2 not digestedData; -3 digestOid not an OID, or no digest (null,
     * or a length below 1). Nothing changes on failure. */
    int AddMessageDigest(const char* digestOid, const unsigned char* digest, long len);
    /* "" when not a created digestedData or not set. */
    const char* GetDigestAlgorithm();
    /* 0; -1 not created; -2 not digestedData; -3 no digest yet. */
    int GetMessageDigest(unsigned char** digest, long* len);

    /* ---- AuthenticatedData ---- */

    /* Sets the MAC, the MAC algorithm, the digest algorithm (when its [1] is still there and
     * digestAlgOid is not empty) and the attribute sets (null: left as they are).
     * 0; -1 not a created authenticatedData; -2 allocation; -3 authAttrs without [2] in
     * place (pruned by GetCMSSize) or invalid; -4 unauthAttrs invalid; -5 macAlgOid not an
     * OID, digestAlgOid neither null, "" nor an OID, or no MAC (null, or a length below 1).
     * Nothing changes on failure. */
    int AddMesAuthenticationCode(const char* macAlgOid, const char* digestAlgOid, const unsigned char* mac,
                                 long macLen, const unsigned char* authAttrs, const unsigned char* unauthAttrs);
    /* The same with the sizes of the buffers holding the attribute sets. */
    int AddMesAuthenticationCode(const char* macAlgOid, const char* digestAlgOid, const unsigned char* mac,
                                 long macLen, const unsigned char* authAttrs, long authAttrsLen,
                                 const unsigned char* unauthAttrs, long unauthAttrsLen);
    /* which 0 authenticated ([2]), 1 unauthenticated ([3]) attributes. */
    bool AuthHaveAttributes(int which);
    /* DER size as SET OF; -1 state; -2 absent or empty; -3 which. */
    long GetAuthAttributesSize(int which);
    int GetAuthAttributes(int which, unsigned char* out);
    /* MAC algorithm, digest algorithm ("" without [1]) and the MAC octets; -1 state;
     * -2 the MAC is not set yet. */
    int GetMesAuthenticationCode(char** macAlgOid, char** digestAlgOid, unsigned char** mac, long* len);

protected:
    /* Building blocks that work at the tree's current position; the public operations move
     * the position to the right place and back. Open to derived classes. */

    /* Appends the version INTEGER. */
    int setVersion(int version);
    /* Skeleton builders (each answers 0). */
    int createData();
    int createSignData();
    int createEnvData();
    int createDigData();
    int createEncData();
    int createAuthData();
    /* 0..5 for a content-type OID text of len octets, -1 for any other. */
    int getOutContentType(const unsigned char* oidText, long len);
    /* Appends an identifier of idType (0..3) built from a DER certificate (3: the key
     * identifier bytes). 0 or a CMS_ERR_ID_* code; an idType outside 0..3 adds nothing. */
    int addKeyID(int idType, const unsigned char* data, long len);
    /* Validates the identifier at the current position: issuerAndSerialNumber, a [0] key
     * identifier, or (envelopedData, authenticatedData) a [1] originator key. */
    int checkID();
    /* Validate the first count items of the list at the current position. */
    int checkCerts(int count);
    int checkCrls(int count);
    /* Validators of the element at position of the inner structure. */
    int checkEncapContent(int position);
    int checkEncrContent(int position);
    /* Validates a DER SET OF Attribute (0 valid, else the attribute-set code). The first
     * form takes the length from the element's own header. */
    int checkAttrField(const unsigned char* attrs);
    int checkAttrField(const unsigned char* attrs, long len);
    /* Inner-structure validators of SetCMSFull. */
    int checkSignedData();
    int checkSignerInfos(int position);
    int checkEnvData();
    int checkRecsInfos(int position);
    int checkDigsData();
    int checkEncrData();
    int checkAuthData();

private:
    class RootScope;

    /* The inner structure (the element inside the ContentInfo's [0]); null when missing. */
    TLVNODE* inner();
    /* Element i of the inner structure; null when missing. */
    TLVNODE* element(int i);
    bool isType(int type) const { return created_ && type_ == type; }
    void resetState();
    /* Empties the tree and resets the state. */
    void clearAll();
    /* Validates the inner structure of a loaded ContentInfo of the type. */
    int checkInner(int type);

    /* Node-addressed forms of the current-position operations. */
    int addKeyIdAt(TLVNODE* parent, int idType, const unsigned char* data, long len);
    int checkIdAt(const TLVNODE* id);
    int checkListAt(TLVNODE* list, int count, int kind);
    /* Validates a tagged attribute set of a loaded structure: non-empty, and its DER as a SET
     * is a valid attribute set. */
    int checkAttrNode(TLVNODE* set);
    /* Parses a DER SET OF Attribute of len octets, validated before, as the last child of
     * parent under tag. */
    int appendAttrSet(TLVNODE* parent, const unsigned char* der, long len, unsigned char tag);
    /* Size and DER of a tagged set written as SET OF (its own tag restored afterwards). */
    long setOfSize(TLVNODE* set);
    int writeSetOf(TLVNODE* set, unsigned char* out);
    /* DER size and DER of any node. */
    long nodeSize(TLVNODE* n);
    int writeNode(TLVNODE* n, unsigned char* out);
    /* Appends a node as the last child of parent (constructed tags: empty; primitives: the
     * tree's value forms, as AddNode); the new node, or null when it could not be added. */
    TLVNODE* appendNode(TLVNODE* parent, unsigned char tag, long len = 0, const unsigned char* data = nullptr);
    /* Appends an INTEGER of a non-negative value in minimal DER form. */
    int appendInt(TLVNODE* parent, unsigned int value);
    /* Appends SEQUENCE { OBJECT IDENTIFIER oid, NULL }. */
    int addAlgorithm(TLVNODE* parent, const char* oid);
    /* Appends OBJECT IDENTIFIER and [0] { SEQUENCE { INTEGER version } } to the empty
     * ContentInfo; answers the SEQUENCE. */
    TLVNODE* startSkeleton(const char* oid, int version);
    /* Fills the node scratch from n (the value form). */
    void scratch(TLVNODE* n);
    /* The OID text of n ("" when n is not an OID). */
    const char* oidOf(TLVNODE* n);

    /* Identifier readers shared by the signer, originator and recipient getters:
     * issuerAndSerialNumber parts and key identifier octets of the identifier id.
     * CMS_ERR_ID_FORM when id has another form. */
    long idIssuerSize(TLVNODE* id);
    int idIssuer(TLVNODE* id, unsigned char* out);
    int idSerial(TLVNODE* id, unsigned char** serial, long* len);
    int idSerial32(TLVNODE* id, unsigned int* serial);
    int idKeyId(TLVNODE* id, unsigned char** keyId, long* len);

    /* SignedData helpers. */
    TLVNODE* signerInfos();
    /* Signer i, or null; code set to -1 / -2 (or the attribute getters' -1 / -3). */
    TLVNODE* signer(int i, int* code, int indexCode);
    TLVNODE* signerAttrs(TLVNODE* si, int which);
    /* The attribute set `which` of signer i, or null with code -1 state, -2 which, -3 index,
     * -4 absent. */
    TLVNODE* signerSet(int i, int which, int* code);
    int findList(int kind, TLVNODE** list);

    /* EnvelopedData and AuthenticatedData helpers. */
    TLVNODE* recipientInfos();
    /* The identifier inside the originator of recipient info i, or null with code -1 / -2. */
    TLVNODE* originatorId(int i, int* code);
    /* Entry j of recipient info i, or null with code -1 / -2 / -3. */
    TLVNODE* recipientEntry(int i, int j, int* code);
    /* Validates the originatorInfo that may stand at element 1 of the inner structure in,
     * using up one of its optional elements; the position of recipientInfos (1 or 2), or
     * -1 when the originatorInfo is invalid. */
    int checkOriginatorInfo(TLVNODE* in, int* optional);
    /* The unprotected attributes, or null with code -1 state or type, -2 absent. */
    TLVNODE* unprotectedSet(int* code);
    /* Authenticated (which 0) or unauthenticated (1) attributes, or null with code -1 state,
     * -2 absent or empty, -3 which. */
    TLVNODE* authSet(int which, int* code);

    int type_ = CMS_TYPE_NONE;   /* content type, -1 none */
    int contentIndex_ = -1;      /* encapContentInfo / encryptedContentInfo position */
    bool created_ = false;
    int recipientsIndex_ = -1;   /* recipientInfos position (envelopedData, authenticatedData) */
    int macIndex_ = -1;          /* mac position (authenticatedData) */
    /* Node scratch: the last node query; the getters hand out value pointers from here. */
    int nodeCount_ = 0;
    long nodeLen_ = 0;
    unsigned char nodeTag_ = 0;
    unsigned char* nodeValue_ = nullptr;
};

#endif /* __cplusplus */

#endif
