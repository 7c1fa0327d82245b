// TCMS core: skeletons of the six content types, content, pruning and encoding, loading with
// its framing checks and the dispatch to the per-type validators, and the general getters.
#include <cstring>
#include <memory>
#include <new>

#include "pki/cms/tcms_internal.h"
#include "tpkcs_attributes.h"

using namespace zelto::pki;
using namespace zelto::pki::cms;

namespace {

// Content-type OIDs by type number.
const char* const kTypeOids[] = {CMS_OID_DATA,      CMS_OID_SIGNED,    CMS_OID_ENVELOPED,
                                 CMS_OID_DIGESTED,  CMS_OID_ENCRYPTED, CMS_OID_AUTHENTICATED};
// Type numbers 0 to 5 index kTypeOids. CreateCMS, getOutContentType and the getters reject numbers
// outside this range.
constexpr int kTypeCount = 6;

}  // namespace

TCMS::TCMS() : TASN1(kSequence) {}

TCMS::~TCMS() = default;

// Marks the object as holding no ContentInfo and sets every element index to -1. The tree itself
// is left alone; clearAll also frees it.
void TCMS::resetState() {
    created_ = false;
    type_ = CMS_TYPE_NONE;
    contentIndex_ = recipientsIndex_ = macIndex_ = -1;
}

void TCMS::clearAll() {
    delTree(&root);
    curRoot = prevRoot = &root;
    resetState();
}

// A ContentInfo is root SEQUENCE { OID, [0] { inner } }. This returns the type-specific inner
// SEQUENCE, or nullptr when the second child is missing or not [0]. element(i) indexes the inner
// SEQUENCE's children, so index 0 is the version for every type except Data.
TLVNODE* TCMS::inner() {
    TLVNODE* wrap = child(&root, 1);
    return wrap && tag(wrap) == kCtx0 ? child(wrap, 0) : nullptr;
}

TLVNODE* TCMS::element(int i) { return child(inner(), i); }

// Returns the node just added, or nullptr when parent is null or addNode fails. Callers can
// therefore chain appends and test the result once.
TLVNODE* TCMS::appendNode(TLVNODE* parent, unsigned char t, long len, const unsigned char* data) {
    if (!parent || addNode(parent, -1, t, len, data, 0) != ASN1_OK) return nullptr;
    return parent->children[parent->count - 1];
}

// Stores the four bytes of value as the INTEGER content. GetCMSVersion reads exactly four content
// octets back with memcpy.
int TCMS::appendInt(TLVNODE* parent, unsigned int value) {
    return appendNode(parent, kInteger, 4, reinterpret_cast<const unsigned char*>(&value)) ? 0 : -1;
}

// Builds an AlgorithmIdentifier as SEQUENCE { OID, NULL } and removes the half-built SEQUENCE if
// either child fails.
int TCMS::addAlgorithm(TLVNODE* parent, const char* oid) {
    TLVNODE* seq = appendNode(parent, kSequence);
    if (!seq) return -1;
    if (!appendNode(seq, kOid, 0, reinterpret_cast<const unsigned char*>(oid)) || !appendNode(seq, kNull)) {
        delTree(seq);
        return -1;
    }
    return 0;
}

// Fills the shared node fields used by oidOf and GetCMSVersion, so each call replaces what the
// previous one left.
void TCMS::scratch(TLVNODE* n) {
    infoNode(n, &nodeTag_, &nodeCount_, &nodeLen_, &nodeValue_);
}

const char* TCMS::oidOf(TLVNODE* n) {
    if (!n || tag(n) != kOid) return "";
    scratch(n);
    return nodeValue_ ? reinterpret_cast<const char*>(nodeValue_) : "";
}

long TCMS::nodeSize(TLVNODE* n) { return sizeTree(n); }

int TCMS::writeNode(TLVNODE* n, unsigned char* out) {
    return out && writeTree(n, out, -1) == ASN1_OK ? 0 : -1;
}

// ---- skeletons ----

int TCMS::setVersion(int version) { return appendInt(curRoot, static_cast<unsigned int>(version)); }

// setVersion appends to curRoot, so RootScope points curRoot at the new inner SEQUENCE while the
// version goes in as element 0.
TLVNODE* TCMS::startSkeleton(const char* oid, int version) {
    appendNode(&root, kOid, 0, reinterpret_cast<const unsigned char*>(oid));
    TLVNODE* in = appendNode(appendNode(&root, kCtx0), kSequence);
    RootScope at(*this, in);
    setVersion(version);
    return in;
}

// Data has no inner SEQUENCE: [0] stays empty until AddPlainContent puts an OCTET STRING in it.
// contentIndex_ 0 only marks that content can be read.
int TCMS::createData() {
    appendNode(&root, kOid, 0, reinterpret_cast<const unsigned char*>(CMS_OID_DATA));
    appendNode(&root, kCtx0);
    contentIndex_ = 0;
    return 0;
}

int TCMS::createSignData() {
    TLVNODE* sd = startSkeleton(CMS_OID_SIGNED, 3);
    // digestAlgorithms, encapContentInfo, [0] certificates, [1] crls, signerInfos.
    for (uint8_t t : {kSet, kSequence, kCtx0, kCtx1, kSet}) appendNode(sd, t);
    // Elements: 0 version, 1 digestAlgorithms, 2 encapContentInfo, 3 [0] certificates, 4 [1] crls,
    // 5 signerInfos.
    contentIndex_ = 2;
    return 0;
}

int TCMS::createEnvData() {
    TLVNODE* ed = startSkeleton(CMS_OID_ENVELOPED, 2);
    // Elements: 0 version, 1 [0] originatorInfo holding empty [0] and [1], 2 recipientInfos, 3
    // encryptedContentInfo. GetCMSSize drops the empty originator parts and shifts the indexes.
    for (uint8_t t : {kCtx0, kSet, kSequence}) appendNode(ed, t);
    for (uint8_t t : {kCtx0, kCtx1}) appendNode(ed->children[1], t);
    recipientsIndex_ = 2;
    contentIndex_ = 3;
    return 0;
}

int TCMS::createDigData() {
    TLVNODE* dd = startSkeleton(CMS_OID_DIGESTED, 2);
    // Elements: 0 version, 1 digestAlgorithm, 2 encapContentInfo.
    for (uint8_t t : {kSequence, kSequence}) appendNode(dd, t);
    contentIndex_ = 2;
    return 0;
}

int TCMS::createEncData() {
    // Elements: 0 version, 1 encryptedContentInfo.
    appendNode(startSkeleton(CMS_OID_ENCRYPTED, 2), kSequence);
    contentIndex_ = 1;
    return 0;
}

int TCMS::createAuthData() {
    TLVNODE* ad = startSkeleton(CMS_OID_AUTHENTICATED, 0);
    // originatorInfo, recipientInfos, macAlgorithm, [1] digestAlgorithm, encapContentInfo,
    // [2] authAttrs, and a NULL standing in for the mac until it is set.
    for (uint8_t t : {kCtx0, kSet, kSequence, kCtx1, kSequence, kCtx2, kNull}) appendNode(ad, t);
    for (uint8_t t : {kCtx0, kCtx1}) appendNode(ad->children[1], t);
    // With the version at 0, the seven nodes land at 1 to 7. Recipients therefore sit at 2,
    // encapContentInfo at 5 and the mac NULL at 7.
    recipientsIndex_ = 2;
    contentIndex_ = 5;
    macIndex_ = 7;
    return 0;
}

int TCMS::CreateCMS(int type) {
    if (created_) resetState();
    // The unsigned cast also rejects negative types, which wrap to large values. Type 5, the last
    // valid one, takes the default branch.
    if (static_cast<unsigned int>(type) >= kTypeCount) return CMS_ERR_WRONG_TYPE;
    // A reused object starts from an empty ContentInfo, never from the last one's elements.
    clearAll();
    switch (type) {
    case CMS_TYPE_DATA: createData(); break;
    case CMS_TYPE_SIGNED: createSignData(); break;
    case CMS_TYPE_ENVELOPED: createEnvData(); break;
    case CMS_TYPE_DIGESTED: createDigData(); break;
    case CMS_TYPE_ENCRYPTED: createEncData(); break;
    default: createAuthData(); break;
    }
    type_ = type;
    created_ = true;
    return CMS_OK;
}

// ---- content ----

int TCMS::AddPlainContent(const char* oid, const unsigned char* content, long len) {
    if (!created_ || type_ < 0) return CMS_ERR_NOT_CREATED;
    if (type_ == CMS_TYPE_ENVELOPED || type_ == CMS_TYPE_ENCRYPTED) return CMS_ERR_WRONG_TYPE;
    // Content counts only with a non-null pointer and at least one byte. Without it, Data fails,
    // while the other types store an OID alone and leave eContent absent.
    const bool has_content = content && len >= 1;
    if (type_ == CMS_TYPE_DATA) {
        if (!has_content) return CMS_ERR_NO_CONTENT;
        TLVNODE* wrap = child(&root, 1);
        if (!wrap) return CMS_ERR_NOT_CREATED;
        const int old = wrap->count;
        if (!appendNode(wrap, kOctets, len, content)) return CMS_ERR_NO_CONTENT;
        while (wrap->count > 1 && old > 0) delTree(wrap->children[0]);
        return CMS_OK;
    }
    if (!valid_oid_text(oid)) return CMS_ERR_BAD_OID;
    // The new elements go in behind the old ones, which leave only once all is in place.
    TLVNODE* eci = element(contentIndex_);
    if (!eci) return CMS_ERR_NOT_CREATED;
    const int old = eci->count;
    TLVNODE* explicit0 = nullptr;
    bool ok = appendNode(eci, kOid, 0, reinterpret_cast<const unsigned char*>(oid)) != nullptr;
    if (ok && has_content) {
        explicit0 = appendNode(eci, kCtx0);
        ok = explicit0 && appendNode(explicit0, kOctets, len, content);
    }
    // On failure only the nodes this call appended are removed, restoring the previous content
    // info. On success the old children are deleted from the front: old 2 plus new 2 gives 4, and
    // two deletions leave the new pair.
    if (!ok) {
        while (eci->count > old) delTree(eci->children[eci->count - 1]);
        return CMS_ERR_NO_CONTENT;
    }
    for (int i = 0; i < old; ++i) delTree(eci->children[0]);
    return CMS_OK;
}

int TCMS::AddEncryptedContent(const char* contentType, const char* encAlg, const unsigned char* encContent,
                              long len) {
    if (!created_) return CMS_ERR_NOT_CREATED;
    if (type_ != CMS_TYPE_ENVELOPED && type_ != CMS_TYPE_ENCRYPTED) return CMS_ERR_WRONG_TYPE;
    if (!valid_oid_text(contentType) || !valid_oid_text(encAlg)) return CMS_ERR_BAD_OID;
    TLVNODE* eci = element(contentIndex_);
    if (!eci) return CMS_ERR_NOT_CREATED;
    const int old = eci->count;
    // Stores contentType, then the algorithm as SEQUENCE { OID, NULL }, then, when content is
    // given, the implicit [0] encryptedContent. Replacement and rollback follow the same pattern
    // as AddPlainContent.
    bool ok = appendNode(eci, kOid, 0, reinterpret_cast<const unsigned char*>(contentType)) &&
              addAlgorithm(eci, encAlg) == 0;
    if (ok && encContent && len >= 1) ok = appendNode(eci, kImplicit0, len, encContent) != nullptr;
    if (!ok) {
        while (eci->count > old) delTree(eci->children[eci->count - 1]);
        return CMS_ERR_NO_CONTENT;
    }
    for (int i = 0; i < old; ++i) delTree(eci->children[0]);
    return CMS_OK;
}

// ---- size, pruning, encoding ----

long TCMS::GetCMSSize() {
    // Prunes empty optional fields before sizing, so it changes both the tree and the indexes.
    // Call it before GetCMSFull so that the output matches the returned size.
    if (!created_) return CMS_ERR_NOT_CREATED;
    TLVNODE* in = inner();
    if (type_ == CMS_TYPE_SIGNED) {
        if (TLVNODE* certs = element(contentIndex_ + 1); empty_cons(certs, kCtx0)) delTree(certs);
        // crls is the second-to-last element, before signerInfos, and this position stays correct
        // even after certificates were removed.
        if (TLVNODE* crls = in ? element(in->count - 2) : nullptr; empty_cons(crls, kCtx1)) delTree(crls);
    } else if (type_ == CMS_TYPE_ENVELOPED || type_ == CMS_TYPE_AUTHENTICATED) {
        TLVNODE* originator = element(1);
        if (originator && tag(originator) == kCtx0) {
            for (int k = originator->count - 1; k >= 0; --k)
                if (originator->children[k]->count == 0) delTree(originator->children[k]);
            // Removing originatorInfo shifts every later element down by one, so each stored index
            // past it is decremented.
            if (originator->count == 0) {
                delTree(originator);
                --contentIndex_;
                --recipientsIndex_;
                if (type_ == CMS_TYPE_AUTHENTICATED) --macIndex_;
            }
        }
        if (type_ == CMS_TYPE_AUTHENTICATED) {
            // digestAlgorithm sits two after recipientInfos, past macAlgorithm, and authAttrs sits
            // directly before the mac. With all three optional fields removed, indexes 2, 5 and 7
            // become 1, 3 and 4.
            if (TLVNODE* digest = element(recipientsIndex_ + 2); empty_cons(digest, kCtx1)) {
                delTree(digest);
                --contentIndex_;
                --macIndex_;
            }
            if (TLVNODE* attrs = element(macIndex_ - 1); empty_cons(attrs, kCtx2)) {
                delTree(attrs);
                --macIndex_;
            }
        }
        // Within each RecipientInfo, the third child is dropped when it is an empty [1], the ukm
        // field.
        if (TLVNODE* infos = element(recipientsIndex_))
            for (int k = infos->count - 1; k >= 0; --k)
                if (TLVNODE* ukm = child(infos->children[k], 2); empty_cons(ukm, kCtx1)) delTree(ukm);
    }
    return sizeTree(&root);
}

int TCMS::GetCMSFull(unsigned char* out) {
    return out && writeTree(&root, out, -1) == ASN1_OK ? CMS_OK : CMS_ERR_NOT_CREATED;
}

// Neither overload prunes. A null buffer, a negative size or a failed write all report
// CMS_ERR_NOT_CREATED.
int TCMS::GetCMSFull(unsigned char* out, long size) {
    return out && size >= 0 && writeTree(&root, out, size) == ASN1_OK ? CMS_OK : CMS_ERR_NOT_CREATED;
}

// ---- loading ----

int TCMS::getOutContentType(const unsigned char* oidText, long len) {
    // Compares length first, then bytes, so an OID that only begins with a type OID does not
    // match. The result is the type number, or -1.
    if (!oidText || len < 1) return -1;
    for (int t = 0; t < kTypeCount; ++t)
        if (std::strlen(kTypeOids[t]) == static_cast<size_t>(len) && std::memcmp(kTypeOids[t], oidText, len) == 0)
            return t;
    return -1;
}

// The one place where a content type meets its validator.
int TCMS::checkInner(int type) {
    switch (type) {
    case CMS_TYPE_DATA: {
        TLVNODE* wrap = child(&root, 1);
        // Data must wrap exactly one non-empty OCTET STRING in [0].
        if (wrap->count != 1 || !nonempty_prim(wrap->children[0], kOctets)) return -1;
        contentIndex_ = 0;
        return 0;
    }
    case CMS_TYPE_SIGNED: return checkSignedData();
    case CMS_TYPE_ENVELOPED: return checkEnvData();
    case CMS_TYPE_DIGESTED: return checkDigsData();
    case CMS_TYPE_ENCRYPTED: return checkEncrData();
    default: return checkAuthData();
    }
}

int TCMS::SetCMSFull(const unsigned char* der, long len) {
    resetState();
    // Errors found after the tree is read clear the object. Success returns the loaded type
    // number, which is also stored in type_.
    if (!der || len < 1) return CMS_ERR_FRAMING;
    unsigned char* buf = const_cast<unsigned char*>(der);  // only read
    // CheckTree validates the framing before readTree builds nodes from it, and the first octet
    // must be a SEQUENCE tag.
    if (CheckTree(buf, len) != ASN1_OK || der[0] != kSequence) return CMS_ERR_FRAMING;
    if (readTree(&root, der, len) != ASN1_OK) return CMS_ERR_FRAMING;
    curRoot = prevRoot = &root;

    int rc = CMS_OK;
    const TLVNODE* type_oid = child(&root, 0);
    // A ContentInfo needs exactly a non-empty OID and a [0] holding one element. The OID decides
    // the type, and the per-type validator then checks the inside.
    if (root.count != 2 || !nonempty_oid(type_oid)) {
        rc = CMS_ERR_CONTENT_INFO;
    } else {
        const char* text = oidOf(root.children[0]);
        const int type = getOutContentType(reinterpret_cast<const unsigned char*>(text),
                                           static_cast<long>(std::strlen(text)));
        TLVNODE* wrap = root.children[1];
        if (type < 0) {
            rc = CMS_ERR_CONTENT_TYPE;
        } else if (tag(wrap) != kCtx0 || wrap->count != 1) {
            rc = CMS_ERR_CONTENT;
        } else {
            type_ = type;  // the validators consult the type being loaded
            const int checked = checkInner(type);
            // Validator failures become CMS_ERR_CONTENT. Type numbers are non-negative, so rc < 0
            // below separates errors from success.
            rc = checked ? CMS_ERR_CONTENT : type;
        }
    }
    if (rc < 0) {
        clearAll();
        return rc;
    }
    type_ = rc;
    created_ = true;
    return rc;
}

int TCMS::checkEncapContent(int at) {
    const TLVNODE* eci = element(at);
    // encapContentInfo is a SEQUENCE of a non-empty OID and, optionally, a [0] wrapping one
    // non-empty OCTET STRING.
    if (!eci || tag(eci) != kSequence || eci->count < 1 || eci->count > 2) return -1;
    if (eci->count == 2) {
        const TLVNODE* wrap = eci->children[1];
        if (tag(wrap) != kCtx0 || wrap->count != 1 || !nonempty_prim(wrap->children[0], kOctets)) return -1;
    }
    return nonempty_oid(eci->children[0]) ? 0 : -1;
}

int TCMS::checkEncrContent(int at) {
    const TLVNODE* eci = element(at);
    // encryptedContentInfo needs the OID and an algorithm identifier, plus an optional non-empty
    // implicit [0].
    if (!eci || tag(eci) != kSequence || eci->count < 2 || eci->count > 3) return -1;
    if (eci->count == 3 && !nonempty_prim(eci->children[2], kImplicit0)) return -1;
    return nonempty_oid(eci->children[0]) && alg_id_ok(eci->children[1]) ? 0 : -1;
}

// ---- attribute sets ----

int TCMS::checkAttrField(const unsigned char* attrs, long len) {
    // Parses the DER with TPkcsAttributes and returns its code, where 0 means accepted. A failed
    // allocation gives -1.
    std::unique_ptr<TPkcsAttributes> a(new (std::nothrow) TPkcsAttributes());
    if (!a) return -1;
    return a->SetAttributesFullASN(attrs, len);
}

int TCMS::checkAttrField(const unsigned char* attrs) {
    // The length comes from the element's own header; a negative size gives PKA_ERR_EMPTY.
    const long n = self_bounded_size(attrs);
    return n < 0 ? PKA_ERR_EMPTY : checkAttrField(attrs, n);
}

int TCMS::checkAttrNode(TLVNODE* set) {
    if (!set || set->count < 1) return -1;
    const long size = nodeSize(set);
    if (size < 1) return -1;
    std::unique_ptr<unsigned char[]> der = buffer(size);
    // Serialises the node with a SET tag, so an [n]-tagged attribute field is checked as the SET
    // OF it stands for.
    if (!der || writeSetOf(set, der.get()) != 0) return -1;
    return checkAttrField(der.get(), size) == 0 ? 0 : -1;
}

int TCMS::appendAttrSet(TLVNODE* parent, const unsigned char* der, long len, unsigned char t) {
    if (addTree(parent, der, len) != ASN1_OK) return -1;
    parent->children[parent->count - 1]->header[0] = t;  // SET and [n] are both constructed
    return 0;
}

long TCMS::setOfSize(TLVNODE* set) {
    // The tag octet does not change the size: SET and [n] are one-octet tags.
    return nodeSize(set);
}

int TCMS::writeSetOf(TLVNODE* set, unsigned char* out) {
    TagSwap as_set(set, kSet);
    return writeNode(set, out);
}

// ---- getters ----

const char* TCMS::GetContentType() {
    // Data reports its fixed OID. Other types read the first child of the content info, or give
    // empty text when it is missing.
    if (!created_ || static_cast<unsigned int>(type_) >= kTypeCount || contentIndex_ < 0) return "";
    if (type_ == CMS_TYPE_DATA) return CMS_OID_DATA;
    TLVNODE* c = element(contentIndex_);
    return c && c->count >= 1 ? oidOf(c->children[0]) : "";
}

int TCMS::GetContent(unsigned char** data, long* len) {
    if (!created_ || static_cast<unsigned int>(type_) >= kTypeCount) return CMS_ERR_NOT_CREATED;
    const TLVNODE* found = nullptr;
    int rc = CMS_OK;
    if (type_ == CMS_TYPE_DATA) {
        const TLVNODE* wrap = child(&root, 1);
        if (!wrap || wrap->count != 1) return CMS_ERR_WRONG_TYPE;  // length left as it is
        found = wrap->children[0];
    } else {
        const TLVNODE* c = element(contentIndex_);
        const bool encrypted = type_ == CMS_TYPE_ENVELOPED || type_ == CMS_TYPE_ENCRYPTED;
        const int bare = encrypted ? 2 : 1;  // elements of a content info without content
        if (!c) {
            rc = CMS_ERR_WRONG_TYPE;
        } else if (c->count == bare) {
            // A content info with no content returns 1, with *len set to 0 and *data untouched.
            rc = 1;
        } else if (c->count == bare + 1) {
            const TLVNODE* last = c->children[bare];
            // Encrypted content is the implicit [0] itself; plain content is the OCTET STRING
            // inside the explicit [0].
            if (encrypted)
                found = last;
            else if (last->count == 1)
                found = last->children[0];
            else
                rc = CMS_ERR_WRONG_TYPE;
        } else {
            rc = CMS_ERR_WRONG_TYPE;
        }
    }
    if (!found) {
        if (len) *len = 0;
        return rc;
    }
    // *data points into the tree and stays valid only until the tree is changed or cleared.
    if (data) *data = found->value;
    if (len) *len = static_cast<long>(clen(found));
    return CMS_OK;
}

const char* TCMS::GetContentEncAlgorithm() {
    if (!created_ || (type_ != CMS_TYPE_ENVELOPED && type_ != CMS_TYPE_ENCRYPTED) || contentIndex_ < 0) return "";
    TLVNODE* c = element(contentIndex_);
    // The algorithm OID is the first child of the content info's second element.
    return c && c->count >= 2 ? oidOf(child(c->children[1], 0)) : "";
}

int TCMS::GetCMSVersion() {
    // Data has no version field.
    if (!created_ || type_ == CMS_TYPE_DATA) return CMS_ERR_NOT_CREATED;
    TLVNODE* v = element(0);
    if (!v || tag(v) != kInteger) return CMS_ERR_NOT_CREATED;
    scratch(v);
    // Only an INTEGER of exactly four content octets, the form appendInt writes, yields a version.
    if (nodeLen_ != 4) return CMS_ERR_NOT_CREATED;
    unsigned int value = 0;
    std::memcpy(&value, nodeValue_, sizeof value);
    return static_cast<int>(value);
}
