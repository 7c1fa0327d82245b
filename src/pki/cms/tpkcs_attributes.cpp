// TPkcsAttributes: building, validating and reading PKCS attribute sets.
#include "tpkcs_attributes.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "pki/cert/der_view.h"
#include "textensions.h"

using namespace zelto::pki;

namespace {

// kTimeLength takes 13 or 15 content octets and picks the time tag from that count. kAtLeast4
// refuses form-0 values shorter than 4 octets.
enum LengthRule { kAnyLength, kTimeLength, kAtLeast4 };

// Per-type rule: the form and replace flag SetAttribute accepts, the tag written for form 0,
// the length rule, and the kind checkAttributes requires of the single value.
struct Rule {
    const char* oid;
    // For a listed OID, SetAttribute requires the caller's form and replace to equal these
    // exactly. An unlisted OID takes either form and either flag.
    int form;
    bool replace;
    uint8_t tag;          // 0: the tag follows from the length (signingTime) or form 1
    LengthRule length;
    size_t minCheck;      // content octets checkAttributes requires
    // code is what checkAttributes returns when a listed type's single value has the wrong kind.
    // The extensionRequest row is also recognised by its code.
    int code;
};

constexpr uint8_t kOid = 0x06, kOctets = 0x04, kPrintable = 0x13, kBmp = 0x1E;
constexpr uint8_t kUtcTime = 0x17, kGenTime = 0x18;

// rule_for scans in order and the first OID match wins. In the random nonce row, SetAttribute
// needs at least 4 octets and so does checkAttributes. In the friendly name row, SetAttribute
// needs 4 but checkAttributes needs only 1.
const Rule kRules[] = {
    {PKA_OID_CONTENT_TYPE, 0, true, kOid, kAnyLength, 1, PKA_ERR_CONTENT_TYPE},
    {PKA_OID_MESSAGE_DIGEST, 0, true, kOctets, kAnyLength, 1, PKA_ERR_MESSAGE_DIGEST},
    {PKA_OID_SCEP_SENDER_NONCE, 0, false, kOctets, kAnyLength, 1, PKA_ERR_SENDER_NONCE},
    {PKA_OID_SCEP_RECIPIENT_NONCE, 0, false, kOctets, kAnyLength, 1, PKA_ERR_RECIPIENT_NONCE},
    {PKA_OID_SIGNING_TIME, 0, true, 0, kTimeLength, 0, PKA_ERR_SIGNING_TIME},
    {PKA_OID_CHALLENGE_PASSWORD, 0, true, kPrintable, kAnyLength, 1, PKA_ERR_CHALLENGE_PASSWORD},
    {PKA_OID_SCEP_TRANSACTION_ID, 0, false, kPrintable, kAnyLength, 1, PKA_ERR_TRANSACTION_ID},
    {PKA_OID_SCEP_MESSAGE_TYPE, 0, false, kPrintable, kAnyLength, 1, PKA_ERR_MESSAGE_TYPE},
    {PKA_OID_SCEP_PKI_STATUS, 0, false, kPrintable, kAnyLength, 1, PKA_ERR_PKI_STATUS},
    {PKA_OID_SCEP_FAIL_INFO, 0, false, kPrintable, kAnyLength, 1, PKA_ERR_FAIL_INFO},
    {PKA_OID_SIGNING_DESCRIPTION, 0, true, kPrintable, kAnyLength, 1, PKA_ERR_SIGNING_DESCRIPTION},
    {PKA_OID_EXTENSION_REQUEST, 1, true, 0, kAnyLength, 0, PKA_ERR_EXTENSIONS},
    {PKA_OID_RANDOM_NONCE, 0, true, kOctets, kAtLeast4, 4, PKA_ERR_RANDOM_NONCE},
    {PKA_OID_FRIENDLY_NAME, 0, true, kBmp, kAtLeast4, 1, PKA_ERR_FRIENDLY_NAME},
    {PKA_OID_LOCAL_KEY_ID, 0, true, kOctets, kAtLeast4, 1, PKA_ERR_LOCAL_KEY_ID},
    {PKA_OID_PROVIDER_NAME, 0, true, kBmp, kAtLeast4, 1, PKA_ERR_PROVIDER_NAME},
};

// oid must not be null. An unlisted OID gives null, and then no per-type rule applies anywhere.
const Rule* rule_for(const char* oid) {
    for (const Rule& r : kRules)
        if (std::strcmp(r.oid, oid) == 0) return &r;
    return nullptr;
}

bool is_extension_request(const Rule* r) { return r && r->code == PKA_ERR_EXTENSIONS; }

// Whether the single value satisfies the rule's kind (extensionRequest is checked apart).
bool value_kind_ok(const Rule& r, const TLVNODE* v) {
    // Time values are judged by tag alone; their length is not examined here.
    if (r.length == kTimeLength) return tag(v) == kUtcTime || tag(v) == kGenTime;
    return tag(v) == r.tag && clen(v) >= r.minCheck;
}

}  // namespace

// The root is a SET, the container for every attribute.
TPkcsAttributes::TPkcsAttributes() : TASN1(0x31) {}

TPkcsAttributes::~TPkcsAttributes() {
    delTree(&root);
    empty_ = true;
    FreeAttributesList();
}

// list_ holds pointers into the tree's OID texts, so only the pointer array is freed here.
void TPkcsAttributes::FreeAttributesList() {
    delete[] list_;
    list_ = nullptr;
}

long TPkcsAttributes::GetAttributesFullASNSize() { return sizeTree(&root); }

// The whole SET is written at the size sizeTree reports; a null out or a failed write gives
// PKA_ERR_EMPTY.
int TPkcsAttributes::GetAttributesFullASN(unsigned char* out) {
    if (!out) return PKA_ERR_EMPTY;
    return writeTree(&root, out, sizeTree(&root)) == ASN1_OK ? PKA_OK : PKA_ERR_EMPTY;
}

// Returns the code from loading the DER into a throwaway TExtensions; 0 means it was accepted.
int TPkcsAttributes::checkExts(const unsigned char* der, long len) {
    std::unique_ptr<TExtensions> ext(new (std::nothrow) TExtensions());
    if (!ext) return PKA_ERR_NO_MEMORY;
    return ext->SetExtensionsFullASN(der, len);
}

// The element's header gives total, which the bytes are checked and loaded against in a temporary
// tree, leaving this object's tree untouched. Each attribute must be a SEQUENCE of a non-empty OID
// and a non-empty SET of values. Unlisted OIDs pass with any values. A listed OID needs exactly
// one value of its rule's kind. Checking runs from the last attribute back, so the code returned
// belongs to the last bad one.
int TPkcsAttributes::checkAttributes(const unsigned char* der, long len) {
    const long total = element_size(der, len, nullptr);
    if (total < 0) return PKA_ERR_NOT_FOUND;
    std::unique_ptr<TASN1> tmp(new (std::nothrow) TASN1(0x31));
    if (!tmp) return PKA_ERR_EMPTY;
    // CheckTree takes a non-const pointer, hence the cast.
    unsigned char* buf = const_cast<unsigned char*>(der);
    if (tmp->CheckTree(buf, total) != ASN1_OK || tmp->ReadTreeLen(der, total, ASN1_END) != ASN1_OK)
        return PKA_ERR_NOT_FOUND;
    long size = 0;
    // An indefinite or non-minimal length re-encodes to another size: only DER passes.
    if (tmp->SizeTree(&size, ASN1_END) != ASN1_OK || size != total) return PKA_ERR_NOT_FOUND;
    const TLVNODE* set = tmp->Root();
    // An empty SET is refused with PKA_ERR_RULE.
    if (tag(set) != 0x31 || set->count < 1) return PKA_ERR_RULE;
    for (int i = set->count - 1; i >= 0; --i) {
        const TLVNODE* attr = set->children[i];
        if (tag(attr) != 0x30 || attr->count != 2) return PKA_ERR_LENGTH;
        const TLVNODE* type = attr->children[0];
        if (tag(type) != kOid || clen(type) == 0) return PKA_ERR_TYPE;
        const TLVNODE* values = attr->children[1];
        if (tag(values) != 0x31 || values->count < 1) return PKA_ERR_VALUES;
        const std::string oid = oid_text(type);
        const Rule* r = rule_for(oid.c_str());
        if (!r) continue;
        if (values->count != 1) return PKA_ERR_VALUE_COUNT;
        const TLVNODE* v = values->children[0];
        if (is_extension_request(r)) {
            // The extensionRequest value is re-encoded from the temporary tree and handed to
            // TExtensions, which decides whether it is valid.
            const long n = sizeTree(v);
            std::unique_ptr<unsigned char[]> der_value(new (std::nothrow) unsigned char[n]);
            if (!der_value) return PKA_ERR_NO_MEMORY;
            if (writeTree(const_cast<TLVNODE*>(v), der_value.get(), n) != ASN1_OK) return PKA_ERR_EXTENSIONS;
            if (checkExts(der_value.get(), n) != 0) return PKA_ERR_EXTENSIONS;
        } else if (!value_kind_ok(*r, v)) {
            return r->code;
        }
    }
    return PKA_OK;
}

int TPkcsAttributes::checkAttributes(const unsigned char* der) {
    // The size comes from der's own header; an unreadable header gives PKA_ERR_NOT_FOUND.
    const long n = self_bounded_size(der);
    return n < 0 ? PKA_ERR_NOT_FOUND : checkAttributes(der, n);
}

int TPkcsAttributes::SetAttributesFullASN(const unsigned char* der, long len) {
    const long total = element_size(der, len, nullptr);
    // Both the generic tree check and checkAttributes must pass before readTree replaces the
    // current attributes.
    if (total < 0 || CheckTree(const_cast<unsigned char*>(der), total) != ASN1_OK) return PKA_ERR_EMPTY;
    const int rc = checkAttributes(der, total);
    if (rc) return rc;
    if (readTree(&root, der, total) != ASN1_OK) return PKA_ERR_EMPTY;
    FreeAttributesList();  // its texts lived in the replaced tree
    // Both positions go back to the root, so later navigation starts at the SET.
    curRoot = prevRoot = &root;
    empty_ = false;
    return PKA_OK;
}

int TPkcsAttributes::SetAttributesFullASN(const unsigned char* der) {
    const long n = self_bounded_size(der);
    return n < 0 ? PKA_ERR_EMPTY : SetAttributesFullASN(der, n);
}

// Returns the index of the last attribute whose OID text matches. Attributes not shaped as two
// elements with an OID first are skipped. The result is -1 when the object is empty, oid is null
// or nothing matches, and -2 when the SET has no attributes.
int TPkcsAttributes::findAttrLevel(const char* oid) {
    if (empty_ || !oid) return -1;
    if (root.count == 0) return -2;
    for (int i = root.count - 1; i >= 0; --i) {
        TLVNODE* attr = root.children[i];
        if (attr->count != 2) continue;
        if (tag(attr->children[0]) != kOid) continue;
        unsigned char* text = nullptr;
        infoNode(attr->children[0], nullptr, nullptr, nullptr, &text);
        if (text && std::strcmp(reinterpret_cast<char*>(text), oid) == 0) return i;
    }
    return -1;
}

int TPkcsAttributes::lookup(const char* oid, TLVNODE** attr) {
    if (empty_) return PKA_ERR_EMPTY;
    // Both -1 and -2 from findAttrLevel become PKA_ERR_NOT_FOUND.
    const int i = findAttrLevel(oid);
    if (i < 0) return PKA_ERR_NOT_FOUND;
    *attr = root.children[i];
    return PKA_OK;
}

int TPkcsAttributes::valueAt(const char* oid, int i, TLVNODE** value) {
    TLVNODE* attr = nullptr;
    const int rc = lookup(oid, &attr);
    if (rc) return rc;
    TLVNODE* values = attr->children[1];
    // An index outside 0 to count - 1 gives PKA_ERR_RULE.
    if (i < 0 || i >= values->count) return PKA_ERR_RULE;
    *value = values->children[i];
    return PKA_OK;
}

// Appends one complete DER value to the attribute (made when missing); with replace the
// earlier values go only once the new one is in, so a failure changes nothing.
int TPkcsAttributes::putValue(const char* oid, const unsigned char* der, long len, bool replace) {
    TLVNODE* attr = nullptr;
    if (lookup(oid, &attr) != PKA_OK) {
        // A missing attribute is built whole as SEQUENCE { type, SET { value } } and added to the
        // root in a single addTree.
        const std::vector<uint8_t> type = der_oid(oid);
        std::vector<uint8_t> body(type);
        const std::vector<uint8_t> values = der_tlv(0x31, std::vector<uint8_t>(der, der + len));
        body.insert(body.end(), values.begin(), values.end());
        const std::vector<uint8_t> whole = der_tlv(0x30, body);
        if (addTree(&root, whole.data(), static_cast<long>(whole.size())) != ASN1_OK) return PKA_ERR_NO_MEMORY;
    } else {
        TLVNODE* values = attr->children[1];
        if (addTree(values, der, len) != ASN1_OK) return PKA_ERR_NO_MEMORY;
        // The new value is added before older ones are dropped. For example, 3 values become 4
        // after the add, and deleting children[0] three times leaves only the new one.
        if (replace)
            while (values->count > 1) delTree(values->children[0]);
    }
    empty_ = false;
    return PKA_OK;
}

// The checks run in order: a null or empty argument gives PKA_ERR_EMPTY, a bad form gives
// PKA_ERR_NOT_FOUND, an unencodable OID gives PKA_ERR_EMPTY, and a form or replace mismatch with
// the rule gives PKA_ERR_RULE.
int TPkcsAttributes::SetAttribute(const char* oid, int form, const unsigned char* value, long len, bool replace) {
    if (!value || len < 1 || !oid) return PKA_ERR_EMPTY;
    if (form != 0 && form != 1) return PKA_ERR_NOT_FOUND;
    if (der_oid(oid).empty()) return PKA_ERR_EMPTY;
    const Rule* r = rule_for(oid);
    if (r && (form != r->form || replace != r->replace)) return PKA_ERR_RULE;

    std::vector<uint8_t> der;
    // Form 1 takes one complete DER element whose header size must equal len. For
    // extensionRequest, TExtensions judges the whole len instead, and the tree check still
    // follows.
    if (form == 1) {
        const long total = element_size(value, len, nullptr);
        if (is_extension_request(r)) {
            const int rc = checkExts(value, len);
            if (rc) return rc;
        } else if (total != len) {
            return PKA_ERR_DER_LENGTH;
        }
        if (total < 0 || CheckTree(const_cast<unsigned char*>(value), total) != ASN1_OK) return PKA_ERR_DER_FORM;
        der.assign(value, value + total);
    } else {
        // Form 0 takes raw content octets and wraps them in the rule's tag, or in an OCTET STRING
        // for an unlisted OID.
        const std::vector<uint8_t> bytes(value, value + len);
        uint8_t t = r ? r->tag : kOctets;
        if (r && r->length == kTimeLength) {
            // 13 octets become UTCTime, 15 become GeneralizedTime, and any other length is
            // refused.
            if (len == 13) t = kUtcTime;
            else if (len == 15) t = kGenTime;
            else return PKA_ERR_LENGTH;
        } else if (r && r->length == kAtLeast4 && len < 4) {
            return PKA_ERR_LENGTH;
        }
        // der_oid already returns a complete element, so this value is not wrapped again.
        if (t == kOid) {
            // The value is dotted text, ended by NUL within len octets.
            const void* nul = std::memchr(value, 0, static_cast<size_t>(len));
            const std::string text(reinterpret_cast<const char*>(value),
                                   nul ? static_cast<const unsigned char*>(nul) - value : len);
            der = der_oid(text.c_str());
            if (der.empty()) return PKA_ERR_LENGTH;
        } else {
            der = der_tlv(t, bytes);
        }
    }
    return putValue(oid, der.data(), static_cast<long>(der.size()), replace);
}

// The hash is nested as SEQUENCE { SEQUENCE { SEQUENCE { OCTET STRING } } }. The result replaces
// every earlier value of the signing-certificate attribute.
int TPkcsAttributes::SetAttribute12(const unsigned char* certHash, long len) {
    if (!certHash || len < 1) return PKA_ERR_EMPTY;
    const std::vector<uint8_t> hash = der_tlv(kOctets, std::vector<uint8_t>(certHash, certHash + len));
    const std::vector<uint8_t> value = der_tlv(0x30, der_tlv(0x30, der_tlv(0x30, hash)));
    return putValue(PKA_OID_SIGNING_CERTIFICATE, value.data(), static_cast<long>(value.size()), true);
}

int TPkcsAttributes::SetSingleAttributeFull(const unsigned char* der, long len) {
    if (!der || len < 2) return PKA_ERR_EMPTY;
    if (element_size(der, len, nullptr) != len || CheckTree(const_cast<unsigned char*>(der), len) != ASN1_OK)
        return PKA_ERR_EMPTY;
    // The one attribute is wrapped in a SET so checkAttributes can judge it like a full set. An
    // OID already present is added beside it, not merged.
    const std::vector<uint8_t> set = der_tlv(0x31, std::vector<uint8_t>(der, der + len));
    const int rc = checkAttributes(set.data(), static_cast<long>(set.size()));
    if (rc) return rc;
    if (addTree(&root, der, len) != ASN1_OK) return PKA_ERR_NO_MEMORY;
    empty_ = false;
    return PKA_OK;
}

int TPkcsAttributes::GetAttributeValuesCount(const char* oid) {
    TLVNODE* attr = nullptr;
    const int rc = lookup(oid, &attr);
    // The result is the number of values in the attribute's SET, or the lookup's error code.
    return rc ? rc : attr->children[1]->count;
}

int TPkcsAttributes::GetPrimitiveValueAttribute(const char* oid, int i, unsigned char** value, long* len) {
    TLVNODE* v = nullptr;
    const int rc = valueAt(oid, i, &v);
    if (rc) return rc;
    // The type, count, length and content of value i are read into the node fields. value and len
    // come back pointing into the tree.
    infoNode(v, &nodeTag_, &nodeCount_, &nodeLen_, &nodeValue_);
    if (value) *value = nodeValue_;
    if (len) *len = nodeLen_;
    return PKA_OK;
}

long TPkcsAttributes::GetAttributeValueSize(const char* oid, int i) {
    TLVNODE* v = nullptr;
    const int rc = valueAt(oid, i, &v);
    // The result is the full encoded size of value i, including its header.
    return rc ? rc : sizeTree(v);
}

int TPkcsAttributes::GetAttributeValue(const char* oid, int i, unsigned char* out) {
    TLVNODE* v = nullptr;
    const int rc = valueAt(oid, i, &v);
    if (rc) return rc;
    // out is checked only after the lookup, so a missing attribute is reported before a null
    // buffer.
    if (!out) return PKA_ERR_EMPTY;
    writeTree(v, out, sizeTree(v));
    return PKA_OK;
}

long TPkcsAttributes::GetSingleAttributeSize(const char* oid) {
    TLVNODE* attr = nullptr;
    const int rc = lookup(oid, &attr);
    return rc ? rc : sizeTree(attr);
}

int TPkcsAttributes::GetSingleAttribute(const char* oid, unsigned char* out) {
    TLVNODE* attr = nullptr;
    const int rc = lookup(oid, &attr);
    if (rc) return rc;
    if (!out) return PKA_ERR_EMPTY;
    writeTree(attr, out, sizeTree(attr));
    return PKA_OK;
}

// *count is set before the zero check, so an empty SET comes back with count 0 and
// PKA_ERR_NOT_FOUND. The earlier list is freed before the new one is built.
int TPkcsAttributes::GetAttributesList(char*** list, int* count) {
    if (!list || !count) return PKA_ERR_EMPTY;
    if (empty_) return PKA_ERR_EMPTY;
    *count = root.count;
    if (root.count == 0) return PKA_ERR_NOT_FOUND;
    FreeAttributesList();
    char** fresh = new char*[root.count];
    for (int i = 0; i < root.count; ++i) {
        TLVNODE* attr = root.children[i];
        // On a malformed attribute the new array is dropped. The earlier list is already freed by
        // then.
        if (attr->count < 1 || tag(attr->children[0]) != kOid) {
            delete[] fresh;
            return PKA_ERR_RULE;
        }
        unsigned char* text = nullptr;
        infoNode(attr->children[0], nullptr, nullptr, nullptr, &text);
        // The entries are the tree's own OID texts. They stay valid only until a change frees the
        // list, such as DelAttribute or SetAttributesFullASN.
        fresh[i] = reinterpret_cast<char*>(text);
    }
    list_ = fresh;
    *list = list_;
    return PKA_OK;
}

int TPkcsAttributes::DelAttribute(const char* oid) {
    TLVNODE* attr = nullptr;
    const int rc = lookup(oid, &attr);
    if (rc) return rc;
    // The list is freed before the delete, because its entries point into the attributes.
    FreeAttributesList();  // its texts live in the attributes
    delTree(attr);
    return PKA_OK;
}

int TPkcsAttributes::DelAttributeValue(const char* oid, int i) {
    TLVNODE* v = nullptr;
    const int rc = valueAt(oid, i, &v);
    if (rc) return rc;
    TLVNODE* attr = v->parent->parent;
    // v->parent is the SET of values and attr the attribute. Deleting the only value removes the
    // whole attribute, since checkAttributes refuses an empty SET of values.
    if (v->parent->count == 1) {
        FreeAttributesList();
        delTree(attr);
    } else {
        delTree(v);
    }
    return PKA_OK;
}

bool TPkcsAttributes::HaveAttribute(const char* oid) { return findAttrLevel(oid) >= 0; }
