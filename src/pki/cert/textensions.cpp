// TExtensions: validation and reading of X.509 Extensions.
#include "textensions.h"

#include <cstring>
#include <string>
#include <vector>

#include "pki/cert/der_view.h"

using namespace zelto::pki;

namespace {

// Only a three-child extension can be critical, and only with a BOOLEAN whose first octet is
// nonzero. Every other shape reads as not critical.
bool critical_of(const TLVNODE* ext) {
    const TLVNODE* b = ext->count == 3 ? ext->children[1] : nullptr;
    return b && tag(b) == 0x01 && clen(b) >= 1 && b->value[0] != 0;
}

// The copy is allocated with new[] and freed by free_copies.
char* copy_text(const std::string& s) {
    char* p = new char[s.size() + 1];
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

void free_copies(char**& list, int& count) {
    if (list)
        for (int i = 0; i < count; ++i) delete[] list[i];
    delete[] list;
    list = nullptr;
    count = 0;
}

// Only the array is freed, because its entries came from infoNode and were not allocated here.
void free_array(char**& list, int& count) {
    delete[] list;
    list = nullptr;
    count = 0;
}

}  // namespace

TExtensions::TExtensions() : TASN1(0x30) {}

TExtensions::~TExtensions() {
    clear();
}

// Both the tree and every list handed out are released, so pointers from earlier getters stop
// being valid.
void TExtensions::clear() {
    delTree(&root);
    curRoot = prevRoot = &root;
    empty_ = true;
    FreeExtensionsList();
    FreeCriticalExtensionsList();
    FreeExtendedKeyUsage();
    FreeCertPolicies();
}

// The element is read into a scratch tree and re-sized. A size that differs from the input length
// gives EXTN_ERR_SHAPE, for example when a length is in long form. Each Extension must then be a
// SEQUENCE of an OID, an optional BOOLEAN and an OCTET STRING, and these checks run from the last
// extension back.
int TExtensions::checkExtensions(const unsigned char* der, long len) {
    uint8_t t = 0;
    const long total = element_size(der, len, &t);
    if (total < 0 || t != 0x30) return EXTN_ERR_ABSENT;
    TASN1 tmp(0x30);
    if (tmp.CheckTree(const_cast<unsigned char*>(der), total) != ASN1_OK) return EXTN_ERR_ABSENT;
    if (tmp.ReadTreeLen(der, total, ASN1_END) != ASN1_OK) return EXTN_ERR_ABSENT;
    long size = 0;
    tmp.SizeTree(&size, ASN1_END);
    if (size != total) return EXTN_ERR_SHAPE;
    TLVNODE* top = tmp.Root();
    for (int i = top->count - 1; i >= 0; --i) {
        const TLVNODE* ext = top->children[i];
        if (tag(ext) != 0x30) return EXTN_ERR_ELEMENT;
        if (ext->count == 3) {
            if (tag(ext->children[1]) != 0x01) return EXTN_ERR_FIELDS;
        } else if (ext->count != 2) {
            return EXTN_ERR_FIELDS;
        }
        if (tag(ext->children[0]) != 0x06) return EXTN_ERR_FIELD_TYPE;
        if (tag(ext->children[ext->count - 1]) != 0x04) return EXTN_ERR_FIELD_TYPE;
    }
    return EXTN_OK;
}

int TExtensions::checkExtensions(const unsigned char* der) {
    const long n = self_bounded_size(der);
    return n < 0 ? EXTN_ERR_ABSENT : checkExtensions(der, n);
}

// The object is cleared first, so any failure leaves it empty. Only the first element counts: with
// len 100 and an 80-octet element, octets after the 80th are ignored.
int TExtensions::SetExtensionsFullASN(const unsigned char* der, long len) {
    clear();
    const long total = element_size(der, len, nullptr);
    if (total < 0 || CheckTree(const_cast<unsigned char*>(der), total) != ASN1_OK) return EXTN_ERR_EMPTY;
    const int rc = checkExtensions(der, total);
    if (rc) return rc;
    if (readTree(&root, der, total) != ASN1_OK) {
        clear();
        return EXTN_ERR_EMPTY;
    }
    empty_ = false;
    return EXTN_OK;
}

int TExtensions::SetExtensionsFullASN(const unsigned char* der) {
    const long n = self_bounded_size(der);
    if (n < 0) {
        clear();
        return EXTN_ERR_EMPTY;
    }
    return SetExtensionsFullASN(der, n);
}

// findExtension scans from the last extension, so when an OID is repeated the last occurrence
// wins.
TLVNODE* TExtensions::extension(const char* oid) {
    const int i = findExtension(oid);
    return i < 0 ? nullptr : root.children[i];
}

// The last child is the OCTET STRING, a shape checkExtensions ensures for every loaded extension.
TLVNODE* TExtensions::extnValue(TLVNODE* ext) { return ext->children[ext->count - 1]; }

int TExtensions::findExtension(const char* oid) {
    if (empty_ || !oid) return -1;
    for (int i = root.count - 1; i >= 0; --i) {
        TLVNODE* ext = root.children[i];
        unsigned char* text = nullptr;
        if (ext->count < 2 || tag(ext->children[0]) != 0x06) continue;
        infoNode(ext->children[0], nullptr, nullptr, nullptr, &text);
        if (text && std::strcmp(reinterpret_cast<char*>(text), oid) == 0) return i;
    }
    return -1;
}

bool TExtensions::HaveExtension(const char* oid) { return findExtension(oid) >= 0; }

bool TExtensions::IsCritical(const char* oid) {
    const TLVNODE* ext = extension(oid);
    return ext && critical_of(ext);
}

// The outputs are reset first. value points at the OCTET STRING content in the tree.
int TExtensions::GetExtensionValue(const char* oid, bool* critical, unsigned char** value, long* length) {
    if (critical) *critical = false;
    if (length) *length = 0;
    TLVNODE* ext = extension(oid);
    if (!ext) return EXTN_ERR_EMPTY;
    if (critical) *critical = critical_of(ext);
    const TLVNODE* v = extnValue(ext);
    if (value) *value = v->value;
    if (length) *length = static_cast<long>(clen(v));
    return EXTN_OK;
}

// The array belongs to the object and is freed by the next call or by clear. On a shape error the
// partial array is deleted and nothing is handed out.
int TExtensions::GetExtensionsList(char*** list, int* count) {
    if (empty_) return EXTN_ERR_EMPTY;
    FreeExtensionsList();
    if (root.count == 0) {
        if (count) *count = 0;
        return EXTN_ERR_ABSENT;
    }
    char** out = new char*[root.count];
    for (int i = 0; i < root.count; ++i) {
        TLVNODE* ext = root.children[i];
        if (ext->count != 2 && ext->count != 3) {
            delete[] out;
            return EXTN_ERR_SHAPE;
        }
        if (tag(ext->children[0]) != 0x06) {
            delete[] out;
            return EXTN_ERR_CONTENT;
        }
        unsigned char* text = nullptr;
        infoNode(ext->children[0], nullptr, nullptr, nullptr, &text);
        out[i] = reinterpret_cast<char*>(text);
    }
    extList_ = out;
    extCount_ = root.count;
    if (list) *list = extList_;
    if (count) *count = extCount_;
    return EXTN_OK;
}

// Criticality is tested before the OID tag. With no critical extension the list is null and the
// count 0, and the call still returns EXTN_OK.
int TExtensions::GetCriticalExtensionsList(char*** list, int* count) {
    if (empty_) return EXTN_ERR_EMPTY;
    FreeCriticalExtensionsList();
    if (count) *count = 0;
    if (root.count == 0) return EXTN_ERR_ABSENT;
    std::vector<char*> found;
    for (int i = 0; i < root.count; ++i) {
        TLVNODE* ext = root.children[i];
        if (ext->count != 2 && ext->count != 3) return EXTN_ERR_SHAPE;
        if (!critical_of(ext)) continue;
        if (tag(ext->children[0]) != 0x06) return EXTN_ERR_CONTENT;
        unsigned char* text = nullptr;
        infoNode(ext->children[0], nullptr, nullptr, nullptr, &text);
        found.push_back(reinterpret_cast<char*>(text));
    }
    if (!found.empty()) {
        critList_ = new char*[found.size()];
        std::memcpy(critList_, found.data(), found.size() * sizeof(char*));
        critCount_ = static_cast<int>(found.size());
    }
    if (list) *list = critList_;
    if (count) *count = critCount_;
    return EXTN_OK;
}

void TExtensions::FreeExtensionsList() { free_array(extList_, extCount_); }
void TExtensions::FreeCriticalExtensionsList() { free_array(critList_, critCount_); }
void TExtensions::FreeExtendedKeyUsage() { free_copies(ekuList_, ekuCount_); }
void TExtensions::FreeCertPolicies() { free_copies(policyList_, policyCount_); }

// Parses the value of the (last) extension with this OID apart from the tree.
int TExtensions::loadValue(const char* oid, ExtValue& v) {
    if (empty_) return EXTN_ERR_EMPTY;
    TLVNODE* ext = extension(oid);
    if (!ext) return EXTN_ERR_ABSENT;
    const TLVNODE* octets = extnValue(ext);
    // The extnValue content must be exactly one well-formed element; anything else reports
    // EXTN_ERR_SHAPE.
    if (!v.load(content(octets), clen(octets))) return EXTN_ERR_SHAPE;
    return EXTN_OK;
}

long TExtensions::GetSubjectKeyIDSize() {
    ExtValue v;
    const int rc = loadValue(EXTN_OID_SUBJECT_KEY_ID, v);
    if (rc) return rc;
    if (tag(v.top()) != 0x04) return EXTN_ERR_SHAPE;
    return static_cast<long>(clen(v.top()));
}

int TExtensions::GetSubjectKeyID(unsigned char* out) {
    ExtValue v;
    const int rc = loadValue(EXTN_OID_SUBJECT_KEY_ID, v);
    if (rc) return rc;
    if (tag(v.top()) != 0x04) return EXTN_ERR_SHAPE;
    // out must hold the size GetSubjectKeyIDSize reported.
    if (out && clen(v.top())) std::memcpy(out, content(v.top()), clen(v.top()));
    return EXTN_OK;
}

// Size of one authority key identifier part, written to out when out is not null.
long TExtensions::authPart(int part, unsigned char* out) {
    ExtValue v;
    int rc = loadValue(EXTN_OID_AUTH_KEY_ID, v);
    if (rc == EXTN_ERR_SHAPE) return EXTN_ERR_ABSENT;
    if (rc) return rc;
    const TLVNODE* aki = v.top();
    if (tag(aki) != 0x30) return EXTN_ERR_ABSENT;
    if (part == 0) {
        const TLVNODE* kid = child(aki, 0);
        if (!kid || tag(kid) != 0x80) return EXTN_ERR_CONTENT;
        if (out && clen(kid)) std::memcpy(out, content(kid), clen(kid));
        return static_cast<long>(clen(kid));
    }
    if (part != 1 && part != 2) return EXTN_ERR_PART;
    if (aki->count <= 1) return EXTN_ERR_ELEMENT;
    const int at = aki->count == 3 ? 1 : 0;
    TLVNODE* issuer = child(aki, at);
    const TLVNODE* serial = child(aki, at + 1);
    if (tag(issuer) != 0xA1) return part == 1 ? EXTN_ERR_ELEMENT : EXTN_ERR_FIELD_TYPE;
    if (!serial || tag(serial) != 0x82) return part == 1 ? EXTN_ERR_FIELDS : EXTN_ERR_AKI_SERIAL;
    // The serial goes through int_convention: 4 with a host-order unsigned int in out when it fits
    // in four octets, otherwise its content length and octets.
    if (part == 2) return int_convention(content(serial), clen(serial), out);
    const long size = v.sizeTree(issuer);
    if (out) {
        v.writeTree(issuer, out, size);
        out[0] = 0x30;  // the GeneralNames as a SEQUENCE
    }
    return size;
}

long TExtensions::GetAuthKeyIDPartSize(int part) { return authPart(part, nullptr); }

int TExtensions::GetAuthKeyIDPartVal(int part, unsigned char* out) {
    if (!out) return EXTN_ERR_EMPTY;
    const long rc = authPart(part, out);
    return rc < 0 ? static_cast<int>(rc) : EXTN_OK;
}

// The unused-bits octet is skipped and up to four octets are copied raw. For example, content
// {0x05, 0xA0} leaves 0xA0 in the first octet of *bits.
int TExtensions::GetKeyUsage(unsigned int* bits) {
    if (bits) *bits = 0;
    ExtValue v;
    const int rc = loadValue(EXTN_OID_KEY_USAGE, v);
    if (rc) return rc;
    const TLVNODE* bs = v.top();
    if (tag(bs) != 0x03) return EXTN_ERR_SHAPE;
    const size_t n = clen(bs) > 1 ? clen(bs) - 1 : 0;
    if (bits && n) std::memcpy(bits, content(bs) + 1, n < 4 ? n : 4);
    return EXTN_OK;
}

int TExtensions::GetBasicConstraints(bool* ca, int* pathLen) {
    if (ca) *ca = false;
    // The defaults stand when a field is absent: cA false, pathLen -1.
    if (pathLen) *pathLen = -1;
    ExtValue v;
    const int rc = loadValue(EXTN_OID_BASIC_CONSTRAINTS, v);
    if (rc) return rc;
    const TLVNODE* seq = v.top();
    if (tag(seq) != 0x30 || seq->count < 1 || seq->count > 2) return EXTN_ERR_SHAPE;
    for (int i = 0; i < seq->count; ++i) {
        const TLVNODE* e = seq->children[i];
        if (tag(e) == 0x01) {
            if (ca) *ca = clen(e) >= 1 && e->value[0] != 0;
        } else if (tag(e) == 0x02) {
            uint8_t buf[4] = {0, 0, 0, 0};
            // Only a value in int_convention's four-octet case is read, as a host-order unsigned
            // int. Longer or negative INTEGERs give pathLen 0; INTEGER 03 gives 3.
            if (int_convention(content(e), clen(e), nullptr) == 4) int_convention(content(e), clen(e), buf);
            unsigned int host = 0;
            std::memcpy(&host, buf, sizeof host);
            if (pathLen) *pathLen = static_cast<int>(host);
        } else {
            return EXTN_ERR_CONTENT;
        }
    }
    return EXTN_OK;
}

// Own copies of the OIDs of a SEQUENCE OF OID (extended key usage) or of the policy
// identifiers of a SEQUENCE OF PolicyInformation.
int TExtensions::oidList(const char* oid, bool policies, char*** list, int* count) {
    // The previous copies are freed at the start, so an earlier list dies on the next call. count
    // is set before the entries are checked, and stored tracks how many copies exist so that
    // free_copies releases exactly those.
    char**& store = policies ? policyList_ : ekuList_;
    int& stored = policies ? policyCount_ : ekuCount_;
    free_copies(store, stored);
    ExtValue v;
    const int rc = loadValue(oid, v);
    if (rc) return rc;
    const TLVNODE* seq = v.top();
    if (tag(seq) != 0x30) return EXTN_ERR_SHAPE;
    if (count) *count = seq->count;
    // An empty SEQUENCE returns EXTN_ERR_CONTENT with the count set to 0.
    if (seq->count == 0) return EXTN_ERR_CONTENT;
    store = new char*[seq->count];
    for (int i = 0; i < seq->count; ++i) {
        const TLVNODE* e = seq->children[i];
        if (policies) {
            // Each PolicyInformation must be a SEQUENCE whose first child is the policy OID.
            if (tag(e) != 0x30 || e->count < 1) {
                if (list) *list = store;  // the copies made so far stay until the next call
                return EXTN_ERR_ELEMENT;
            }
            e = e->children[0];
            if (tag(e) != 0x06) {
                free_copies(store, stored);
                return EXTN_ERR_FIELDS;
            }
        } else if (tag(e) != 0x06) {
            free_copies(store, stored);
            return EXTN_ERR_ELEMENT;
        }
        store[i] = copy_text(oid_text(e));
        stored = i + 1;
    }
    if (list) *list = store;
    return EXTN_OK;
}

int TExtensions::GetExtenKeyUsage(char*** list, int* count) {
    return oidList(EXTN_OID_EXT_KEY_USAGE, false, list, count);
}

int TExtensions::GetCertPolicies(char*** list, int* count) { return oidList(EXTN_OID_POLICIES, true, list, count); }

long TExtensions::integerValue(const char* oid, unsigned char* out) {
    ExtValue v;
    const int rc = loadValue(oid, v);
    if (rc) return rc;
    const TLVNODE* i = v.top();
    if (tag(i) != 0x02) return EXTN_ERR_SHAPE;
    // Returns int_convention's size, and out receives the value in that convention.
    return int_convention(content(i), clen(i), out);
}

long TExtensions::GetCRLNumberSize() { return integerValue(EXTN_OID_CRL_NUMBER, nullptr); }

int TExtensions::GetCRLNumber(unsigned char* out) {
    const long rc = integerValue(EXTN_OID_CRL_NUMBER, out);
    return rc < 0 ? static_cast<int>(rc) : EXTN_OK;
}

long TExtensions::GetDeltaCRLIndicatorSize() { return integerValue(EXTN_OID_DELTA_CRL, nullptr); }

int TExtensions::GetDeltaCRLIndicator(unsigned char* out) {
    const long rc = integerValue(EXTN_OID_DELTA_CRL, out);
    return rc < 0 ? static_cast<int>(rc) : EXTN_OK;
}

int TExtensions::GetRevocationReason(int* reason) {
    ExtValue v;
    const int rc = loadValue(EXTN_OID_REASON, v);
    if (rc) return rc;
    const TLVNODE* e = v.top();
    if (tag(e) != 0x0A || clen(e) < 1) return EXTN_ERR_SHAPE;
    // Only the first ENUMERATED octet is read.
    if (reason) *reason = e->value[0];
    return EXTN_OK;
}

int TExtensions::GetHoldInstuctionCode(char* out) {
    ExtValue v;
    const int rc = loadValue(EXTN_OID_HOLD_INSTRUCTION, v);
    if (rc) return rc;
    if (tag(v.top()) != 0x06) return EXTN_ERR_SHAPE;
    // The text is cut to 255 characters, so out needs 256.
    const std::string text = oid_text(v.top()).substr(0, 255);
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return EXTN_OK;
}

int TExtensions::GetInvalidityDate(char* out) {
    ExtValue v;
    const int rc = loadValue(EXTN_OID_INVALIDITY_DATE, v);
    if (rc) return rc;
    const TLVNODE* t = v.top();
    // The time tag itself is not checked. Any primitive value of 13 or 15 octets is copied into
    // out, which needs 16 characters, with UTCTime widened as in the certificate getters.
    if (zelto::asn1::constructed(tag(t))) return EXTN_ERR_CONTENT;
    const size_t n = clen(t);
    if (n != 13 && n != 15) return EXTN_ERR_CONTENT;
    const char* s = reinterpret_cast<const char*>(content(t));
    if (!out) return EXTN_OK;
    if (n == 15) {
        std::memcpy(out, s, 15);
    } else {
        // UTCTime: years 50-99 are 1950-1999 (RFC 5280).
        const bool old = s[0] >= '5';
        out[0] = old ? '1' : '2';
        out[1] = old ? '9' : '0';
        std::memcpy(out + 2, s, 13);
    }
    out[15] = '\0';
    return EXTN_OK;
}
