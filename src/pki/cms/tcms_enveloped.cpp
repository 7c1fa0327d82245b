// TCMS EnvelopedData: key-agreement recipient infos (originator, recipient entries), the
// unprotected attributes, validation of a loaded EnvelopedData and of recipient infos (also
// used by AuthenticatedData), and the originator, recipient and attribute getters.
//
// A recipient info is written and read as a plain SEQUENCE { 3, [0] originator, [1] ukm,
// keyEncryptionAlgorithm, recipientEncryptedKeys }, and a rid given by key identifier as
// [0] { [0] ski }: stored messages and peers use these forms, so they are kept exactly and
// the [1]-tagged key-agreement form of other producers is refused.
#include "pki/cms/tcms_internal.h"

using namespace zelto::pki;
using namespace zelto::pki::cms;

namespace {

// Elements of a recipient info without and with its ukm.
constexpr int kInfoElements = 4;

// True only for the issuer-and-serial form: a SEQUENCE holding two elements, the issuer name and
// the serial INTEGER. A null node or any other form is false.
bool is_issuer_serial(const TLVNODE* id) { return id && tag(id) == kSequence && id->count == 2; }

// A rid of the key-identifier form: [0] { [0] primitive key identifier }.
bool is_key_id_rid(const TLVNODE* rid) {
    // The outer [0] must be constructed, non-empty and hold a single child carrying the implicit
    // [0] tag of a key identifier. An issuer-and-serial SEQUENCE inside [0] is not this form.
    return nonempty_cons(rid, kCtx0) && rid->count == 1 && tag(rid->children[0]) == kImplicit0;
}

}  // namespace

// ---- building ----

TLVNODE* TCMS::recipientInfos() {
    // Only a created EnvelopedData or AuthenticatedData whose recipientsIndex_ is at least 1 (past
    // the version) has recipient infos. For a loaded message, checkEnvData sets that index to 1 or
    // 2.
    if (!created_ || (type_ != CMS_TYPE_ENVELOPED && type_ != CMS_TYPE_AUTHENTICATED) || recipientsIndex_ < 1)
        return nullptr;
    TLVNODE* infos = element(recipientsIndex_);
    // The element at that index must be the SET of recipient infos. Anything else yields null,
    // which the callers report as CMS_ERR_NOT_CREATED.
    return infos && tag(infos) == kSet ? infos : nullptr;
}

// Starts a new recipient info at the end of the SET. Its key list is left empty for AddRecipient,
// which fills the last info, so the originator must be added before its recipients.
int TCMS::AddOriginator(int idType, const unsigned char* cert, long certLen, const char* keyEncAlgOid) {
    if (!created_) return CMS_ERR_NOT_CREATED;
    if (type_ != CMS_TYPE_ENVELOPED && type_ != CMS_TYPE_AUTHENTICATED) return CMS_ERR_WRONG_TYPE;
    if (idType < CMS_ID_ISSUER_SERIAL || idType > CMS_ID_KEY_ID) return CMS_ERR_ORIGINATOR_ID_TYPE;
    if (!valid_oid_text(keyEncAlgOid)) return CMS_ERR_KEY_ENC_ALG;
    TLVNODE* infos = recipientInfos();
    if (!infos) return CMS_ERR_NOT_CREATED;

    TLVNODE* ri = appendNode(infos, kSequence);
    if (!ri) return CMS_ERR_ORIGINATOR_ID;
    // Version 3 comes first, then the [0] originator wrapper. If the INTEGER cannot be appended,
    // the chain stops with a null originator.
    TLVNODE* originator = appendInt(ri, 3) == 0 ? appendNode(ri, kCtx0) : nullptr;
    // The count check makes sure exactly one identifier landed in the wrapper. It also catches
    // addKeyIdAt returning CMS_OK without writing anything.
    bool ok = originator && addKeyIdAt(originator, idType, cert, certLen) == CMS_OK && originator->count == 1;
    // The ukm is written empty: GetCMSSize prunes it.
    ok = ok && appendNode(ri, kCtx1) && addAlgorithm(ri, keyEncAlgOid) == 0 && appendNode(ri, kSequence);
    // Any failure removes the whole recipient info just appended, so the SET never keeps a
    // half-built info.
    if (!ok) {
        delTree(ri);
        return CMS_ERR_ORIGINATOR_ID;
    }
    return CMS_OK;
}

// Adds one recipient entry to the last recipient info in the SET, the one AddOriginator appended
// most recently. Only issuer-and-serial and subject-key-identifier rids are accepted here.
int TCMS::AddRecipient(int idType, const unsigned char* cert, long certLen, const unsigned char* encryptedKey,
                       long keyLen) {
    if (!created_) return CMS_ERR_NOT_CREATED;
    if (type_ != CMS_TYPE_ENVELOPED && type_ != CMS_TYPE_AUTHENTICATED) return CMS_ERR_WRONG_TYPE;
    if (idType != CMS_ID_ISSUER_SERIAL && idType != CMS_ID_SUBJECT_KEY_ID) return CMS_ERR_RECIPIENT_ID_TYPE;
    // An entry without its key would make a message that no reader accepts.
    if (!encryptedKey || keyLen < 1) return CMS_ERR_RECIPIENT_KEY;
    TLVNODE* infos = recipientInfos();
    if (!infos) return CMS_ERR_NOT_CREATED;
    TLVNODE* ri = child(infos, infos->count - 1);
    // The info must have 4 or 5 elements, without or with a ukm. Its last element is the
    // recipientEncryptedKeys SEQUENCE that receives the entry.
    if (!ri || ri->count < kInfoElements || ri->count > kInfoElements + 1) return CMS_ERR_NO_RECIPIENT_INFO;
    TLVNODE* keys = ri->children[ri->count - 1];
    if (tag(keys) != kSequence) return CMS_ERR_NO_RECIPIENT_INFO;

    TLVNODE* entry = appendNode(keys, kSequence);
    if (!entry) return CMS_ERR_RECIPIENT_ID;
    bool ok;
    // A key-identifier rid is wrapped as [0] { [0] ski }, the form is_key_id_rid reads back. An
    // issuer-and-serial SEQUENCE goes straight into the entry.
    if (idType == CMS_ID_SUBJECT_KEY_ID) {
        TLVNODE* rid = appendNode(entry, kCtx0);
        ok = rid && addKeyIdAt(rid, CMS_ID_SUBJECT_KEY_ID, cert, certLen) == CMS_OK && rid->count == 1;
    } else {
        ok = addKeyIdAt(entry, CMS_ID_ISSUER_SERIAL, cert, certLen) == CMS_OK && entry->count == 1;
    }
    // The encrypted key follows the rid as an OCTET STRING, giving the two-element entry that
    // checkRecsInfos requires.
    ok = ok && appendNode(entry, kOctets, keyLen, encryptedKey);
    // On failure only this entry is removed; the recipient info and its earlier entries stay.
    if (!ok) {
        delTree(entry);
        return CMS_ERR_RECIPIENT_ID;
    }
    return CMS_OK;
}

int TCMS::AddUnprotectedAttributes(const unsigned char* attrs) {
    // Without a length the set bounds itself: its header is read and no further.
    return AddUnprotectedAttributes(attrs, attrs ? self_bounded_size(attrs) : -1);
}

// Replaces any unprotected attribute set of an EnvelopedData or EncryptedData with a copy of
// attrs, stored as [1] at the end of the inner content.
int TCMS::AddUnprotectedAttributes(const unsigned char* attrs, long len) {
    if (!created_) return CMS_ERR_NOT_CREATED;
    if (type_ != CMS_TYPE_ENVELOPED && type_ != CMS_TYPE_ENCRYPTED) return CMS_ERR_WRONG_TYPE;
    // element_size measures the encoding within len. A null pointer or a length of 0 or less skips
    // the measurement and leaves -1, which is rejected.
    const long n = attrs && len > 0 ? element_size(attrs, len, nullptr) : -1;
    if (n < 1 || checkAttrField(attrs, n) != 0) return CMS_ERR_UNPROTECTED_ATTRS;
    TLVNODE* in = inner();
    if (!in || in->count < 1) return CMS_ERR_NOT_CREATED;
    // An existing set can only be the last element of the inner content. A last element with
    // another tag means there is nothing to replace.
    TLVNODE* old = in->children[in->count - 1];
    if (tag(old) != kCtx1) old = nullptr;
    // The new set goes in first, so a failure keeps the old one.
    if (appendAttrSet(in, attrs, n, kCtx1) != 0) return CMS_ERR_UNPROTECTED_ATTRS;
    // old was found before the append, so it still points at the previous set and the new one
    // becomes the last element.
    if (old) delTree(old);
    return CMS_OK;
}

// ---- validation ----

int TCMS::checkOriginatorInfo(TLVNODE* in, int* optional) {
    // Element 1 is either originatorInfo [0] or, when that is absent, the recipient infos. A
    // return of 1 tells the caller the recipients sit at index 1.
    TLVNODE* info = child(in, 1);
    if (!info || tag(info) != kCtx0) return 1;
    // originatorInfo { [0] certificates, [1] crls }, either alone, never empty.
    if (*optional < 1 || info->count < 1 || info->count > 2) return -1;
    --*optional;
    TLVNODE* first = info->children[0];
    bool ok;
    // With both lists present, they must be in the order [0] certificates then [1] CRLs. Each must
    // be non-empty, and each item must load as a certificate or CRL.
    if (info->count == 2) {
        TLVNODE* second = info->children[1];
        ok = nonempty_cons(first, kCtx0) && nonempty_cons(second, kCtx1) &&
             checkListAt(first, first->count, CMS_LIST_CERTIFICATES) == 0 &&
             checkListAt(second, second->count, CMS_LIST_CRLS) == 0;
    } else if (nonempty_cons(first, kCtx0)) {
        ok = checkListAt(first, first->count, CMS_LIST_CERTIFICATES) == 0;
    } else {
        ok = nonempty_cons(first, kCtx1) && checkListAt(first, first->count, CMS_LIST_CRLS) == 0;
    }
    // A return of 2 tells the caller the recipient infos follow at index 2.
    return ok ? 2 : -1;
}

// Validates a loaded EnvelopedData and records where its recipients and encrypted content sit.
// Example: 5 elements give optional 2. A present originatorInfo uses one and returns r = 2, so
// recipients are at 2, content at 3 and the [1] attributes at 4, leaving optional at 0.
int TCMS::checkEnvData() {
    TLVNODE* ed = inner();
    if (!ed || tag(ed) != kSequence || ed->count < 3 || ed->count > 5) return -1;
    int optional = ed->count - 3;
    if (tag(ed->children[0]) != kInteger) return -1;
    const int r = checkOriginatorInfo(ed, &optional);
    // The recipient infos at r and the encrypted content at r + 1 are checked before the
    // attributes, whose position depends on both.
    if (r < 0 || checkRecsInfos(r) != 0 || checkEncrContent(r + 1) != 0) return -1;
    if (optional > 0) {
        TLVNODE* attrs = child(ed, r + 2);
        if (!nonempty_cons(attrs, kCtx1) || checkAttrNode(attrs) != 0) return -1;
        --optional;
    }
    // Every element must be one of the above: nothing unexamined rides along.
    if (optional != 0) return -1;
    // The indexes are stored only after every check has passed, so a rejected message leaves them
    // unchanged.
    recipientsIndex_ = r;
    contentIndex_ = r + 1;
    return 0;
}

// Every recipient info must be the plain SEQUENCE: version INTEGER, [0] originator with one valid
// identifier, optional [1] ukm, key-encryption algorithm, and a non-empty SEQUENCE of entries. An
// empty SET is refused.
int TCMS::checkRecsInfos(int at) {
    TLVNODE* infos = element(at);
    if (!infos || tag(infos) != kSet || infos->count < 1) return -1;
    for (int k = infos->count - 1; k >= 0; --k) {
        TLVNODE* ri = infos->children[k];
        // The outer tag decides the form: a recipient info of another kind, or a
        // key-agreement info under its [1] choice tag, is not this form.
        if (tag(ri) != kSequence || ri->count < kInfoElements || ri->count > kInfoElements + 1) return -1;
        if (!nonempty_prim(ri->children[0], kInteger)) return -1;
        const TLVNODE* originator = ri->children[1];
        if (tag(originator) != kCtx0 || originator->count != 1 || checkIdAt(originator->children[0]) != 0) return -1;
        // Each recipient info has its own ukm or none; its content is not examined.
        const int p = tag(ri->children[2]) == kCtx1 ? 3 : 2;
        // p is the index of the algorithm, and the algorithm and key list must be the last two
        // elements. Example: with a ukm, five elements put the algorithm at 3, and 3 + 2 = 5.
        // Without one, four elements put it at 2, and 2 + 2 = 4.
        if (p + 2 != ri->count) return -1;
        if (!alg_id_ok(ri->children[p])) return -1;
        const TLVNODE* keys = ri->children[p + 1];
        if (!nonempty_cons(keys, kSequence)) return -1;
        // Each entry is { rid, OCTET STRING }. The rid is either an issuer-and-serial SEQUENCE or
        // a [0] wrapper around one identifier, and the encrypted key must not be empty.
        for (int e = keys->count - 1; e >= 0; --e) {
            const TLVNODE* entry = keys->children[e];
            if (tag(entry) != kSequence || entry->count != 2) return -1;
            const TLVNODE* rid = entry->children[0];
            bool rid_ok = false;
            if (tag(rid) == kSequence)
                rid_ok = rid->count >= 1 && checkIdAt(rid) == 0;
            else if (tag(rid) == kCtx0)
                rid_ok = rid->count == 1 && checkIdAt(rid->children[0]) == 0;
            if (!rid_ok || !nonempty_prim(entry->children[1], kOctets)) return -1;
        }
    }
    return 0;
}

// ---- reading: originators ----

TLVNODE* TCMS::originatorId(int i, int* code) {
    // Index i selects the recipient info. Its element 1 is the [0] originator wrapper, and the
    // identifier is that wrapper's first child. A missing child at either step reports
    // CMS_ERR_ID_FORM.
    TLVNODE* infos = recipientInfos();
    if (!infos) {
        *code = CMS_ERR_NOT_CREATED;
        return nullptr;
    }
    if (i < 0 || i >= infos->count) {
        *code = CMS_ERR_WRONG_TYPE;
        return nullptr;
    }
    TLVNODE* id = child(child(infos->children[i], 1), 0);
    if (!id) *code = CMS_ERR_ID_FORM;
    return id;
}

// One originator per recipient info, so the count of infos is the count of originators.
int TCMS::GetOriginatorIdsCount() {
    TLVNODE* infos = recipientInfos();
    return infos ? infos->count : CMS_ERR_NOT_CREATED;
}

// The identifier's tag picks the type: SEQUENCE for issuer-and-serial, implicit [0] for a subject
// key identifier, [1] for an originator public key.
int TCMS::GetOriginatorIdType(int i) {
    int rc = 0;
    TLVNODE* id = originatorId(i, &rc);
    if (!id) return rc;
    switch (tag(id)) {
    case kSequence: return CMS_ID_ISSUER_SERIAL;
    case kImplicit0: return CMS_ID_SUBJECT_KEY_ID;
    case kCtx1: return CMS_ID_ORIGINATOR_KEY;
    default: return CMS_ERR_ID_FORM;
    }
}

int TCMS::GetOriginatorKeyId(int i, unsigned char** id, long* len) {
    int rc = 0;
    TLVNODE* oid = originatorId(i, &rc);
    return oid ? idKeyId(oid, id, len) : rc;
}

long TCMS::GetOriginatorIssuerSize(int i) {
    int rc = 0;
    TLVNODE* id = originatorId(i, &rc);
    return id ? idIssuerSize(id) : rc;
}

int TCMS::GetOriginatorIssuer(int i, unsigned char* out) {
    int rc = 0;
    TLVNODE* id = originatorId(i, &rc);
    return id ? idIssuer(id, out) : rc;
}

int TCMS::GetOriginatorSerial(int i, unsigned char** serial, long* len) {
    int rc = 0;
    TLVNODE* id = originatorId(i, &rc);
    return id ? idSerial(id, serial, len) : rc;
}

int TCMS::GetOriginatorSerial(int i, unsigned int* serial) {
    int rc = 0;
    TLVNODE* id = originatorId(i, &rc);
    return id ? idSerial32(id, serial) : rc;
}

int TCMS::GetOriginatorPublicKey(int i, char** algOid, unsigned char** key, long* len) {
    int rc = 0;
    TLVNODE* id = originatorId(i, &rc);
    if (!id) return rc;
    // The originator key form must be [1] { AlgorithmIdentifier, BIT STRING }. Anything else is
    // refused before any output is written.
    if (tag(id) != kCtx1 || id->count != 2 || !alg_id_ok(id->children[0]) || tag(id->children[1]) != kBitString)
        return CMS_ERR_ID_FORM;
    const char* alg = oidOf(id->children[0]->children[0]);  // the node's own text
    // The key octets come back through nodeValue_ and nodeLen_, which scratch fills from the BIT
    // STRING node. Each output pointer may be null to skip it.
    scratch(id->children[1]);
    if (algOid) *algOid = const_cast<char*>(alg);
    if (key) *key = nodeValue_;
    if (len) *len = nodeLen_;
    return CMS_OK;
}

// ---- reading: recipients ----

TLVNODE* TCMS::recipientEntry(int i, int j, int* code) {
    TLVNODE* infos = recipientInfos();
    if (!infos) {
        *code = CMS_ERR_NOT_CREATED;
        return nullptr;
    }
    if (i < 0 || i >= infos->count) {
        *code = CMS_ERR_WRONG_TYPE;
        return nullptr;
    }
    TLVNODE* ri = infos->children[i];
    // The last element of the recipient info is its key list, and j indexes the entries in it.
    TLVNODE* keys = child(ri, ri->count - 1);
    if (!keys || j < 0 || j >= keys->count) {
        *code = CMS_ERR_RECIPIENT_INDEX;
        return nullptr;
    }
    return keys->children[j];
}

int TCMS::GetRecipientsCount(int i) {
    TLVNODE* infos = recipientInfos();
    if (!infos) return CMS_ERR_NOT_CREATED;
    if (i < 0 || i >= infos->count) return CMS_ERR_WRONG_TYPE;
    TLVNODE* ri = infos->children[i];
    TLVNODE* keys = child(ri, ri->count - 1);
    // A recipient info without a last element counts as having no recipients rather than as an
    // error.
    return keys ? keys->count : 0;
}

int TCMS::GetRecipientIdType(int i, int j) {
    int rc = 0;
    TLVNODE* entry = recipientEntry(i, j, &rc);
    if (!entry) return rc;
    TLVNODE* rid = child(entry, 0);
    // A rid that matches neither form is reported as CMS_ERR_RID_FORM.
    if (is_issuer_serial(rid)) return CMS_ID_ISSUER_SERIAL;
    return is_key_id_rid(rid) ? CMS_ID_SUBJECT_KEY_ID : CMS_ERR_RID_FORM;
}

int TCMS::GetRecipientKeyId(int i, int j, unsigned char** id, long* len) {
    int rc = 0;
    TLVNODE* entry = recipientEntry(i, j, &rc);
    if (!entry) return rc;
    TLVNODE* rid = child(entry, 0);
    if (!is_key_id_rid(rid)) return CMS_ERR_RID_FORM;
    // The identifier passed on is the inner [0] child, not the outer wrapper.
    return idKeyId(rid->children[0], id, len);
}

long TCMS::GetRecipientIssuerSize(int i, int j) {
    int rc = 0;
    TLVNODE* entry = recipientEntry(i, j, &rc);
    if (!entry) return rc;
    TLVNODE* rid = child(entry, 0);
    return is_issuer_serial(rid) ? idIssuerSize(rid) : static_cast<long>(CMS_ERR_RID_FORM);
}

int TCMS::GetRecipientIssuer(int i, int j, unsigned char* out) {
    int rc = 0;
    TLVNODE* entry = recipientEntry(i, j, &rc);
    if (!entry) return rc;
    TLVNODE* rid = child(entry, 0);
    // Any failure of idIssuer, such as a null out, is reported as CMS_ERR_RID_FORM.
    return is_issuer_serial(rid) && idIssuer(rid, out) == CMS_OK ? CMS_OK : CMS_ERR_RID_FORM;
}

int TCMS::GetRecipientSerial(int i, int j, unsigned char** serial, long* len) {
    int rc = 0;
    TLVNODE* entry = recipientEntry(i, j, &rc);
    if (!entry) return rc;
    TLVNODE* rid = child(entry, 0);
    return is_issuer_serial(rid) ? idSerial(rid, serial, len) : CMS_ERR_RID_FORM;
}

int TCMS::GetRecipientSerial(int i, int j, unsigned int* serial) {
    int rc = 0;
    TLVNODE* entry = recipientEntry(i, j, &rc);
    if (!entry) return rc;
    TLVNODE* rid = child(entry, 0);
    if (!is_issuer_serial(rid)) return CMS_ERR_RID_FORM;
    // Any conversion failure, including a serial that does not fit in 32 bits, is reported as
    // CMS_ERR_RID_NOT_32BIT.
    return idSerial32(rid, serial) == CMS_OK ? CMS_OK : CMS_ERR_RID_NOT_32BIT;
}

int TCMS::GetRecipientEncryptedKey(int i, int j, unsigned char** key, long* len) {
    int rc = 0;
    TLVNODE* entry = recipientEntry(i, j, &rc);
    if (!entry) return rc;
    TLVNODE* k = child(entry, 1);
    // The entry's second element must be the OCTET STRING holding the encrypted key.
    if (!k || tag(k) != kOctets) return CMS_ERR_RID_FORM;
    scratch(k);
    if (key) *key = nodeValue_;
    if (len) *len = nodeLen_;
    return CMS_OK;
}

// ---- reading: unprotected attributes ----

TLVNODE* TCMS::unprotectedSet(int* code) {
    *code = CMS_ERR_NOT_CREATED;
    // code starts as CMS_ERR_NOT_CREATED and becomes CMS_ERR_ATTRS_ABSENT only once the inner
    // content is found, so the caller learns which step failed.
    if (!created_ || (type_ != CMS_TYPE_ENVELOPED && type_ != CMS_TYPE_ENCRYPTED)) return nullptr;
    TLVNODE* in = inner();
    if (!in) return nullptr;
    *code = CMS_ERR_ATTRS_ABSENT;
    TLVNODE* last = child(in, in->count - 1);
    // Only a non-empty [1] in the last position counts as the unprotected set; an empty one is
    // treated as absent.
    return nonempty_cons(last, kCtx1) ? last : nullptr;
}

bool TCMS::HaveUnprotectedAttributes() {
    int rc = 0;
    return unprotectedSet(&rc) != nullptr;
}

long TCMS::GetUnprotectedAttribSize() {
    int rc = 0;
    TLVNODE* set = unprotectedSet(&rc);
    // Without a set, the error code from unprotectedSet is returned in place of the size.
    return set ? setOfSize(set) : rc;
}

int TCMS::GetUnprotectedAttributes(unsigned char* out) {
    int rc = 0;
    TLVNODE* set = unprotectedSet(&rc);
    if (!set) return rc;
    return writeSetOf(set, out) == 0 ? CMS_OK : CMS_ERR_ATTRS_ABSENT;
}
