// TRDName: an X.501 Name held as an ASN.1 tree.
#include "trdname.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "codepage.h"
#include "dn_info.h"
#include "foundation/asn1/asn1_node.h"
#include "foundation/asn1/byte_reader.h"
#include "pki/cert/name_text.h"

using namespace zelto::asn1;
using namespace zelto::pki;

namespace {

// Repeated values of these two attributes are allowed in one name: SetNamePart skips its duplicate
// check for exactly these OIDs.
const char kOidOU[] = "2.5.4.11";
const char kOidDC[] = "0.9.2342.19200300.100.1.25";
// This is a non-const array so it can be returned as char*. Every getter with no result hands out
// this same buffer.
char kEmptyText[] = "";

// Searches rdn_token_tab linearly for an exact, case-sensitive OID text match. It returns nullptr
// when the OID has no row, and callers then treat the attribute as free, with no type or length
// rules.
const RDN_TOKEN* row_of_oid(const char* oid) {
    for (const RDN_TOKEN& r : rdn_token_tab)
        if (std::strcmp(r.oid, oid) == 0) return &r;
    return nullptr;
}

// Chooses the string type of a new value and its stored octets. Values the attribute's
// fixed type cannot hold are refused (RDN_ERR_BAD_VALUE) rather than stored as invalid DER.
int encode_value(const RDN_TOKEN* row, const char* value, uint8_t& tag, std::string& octets) {
    // An attribute whose table row fixes PrintableString or IA5String keeps that type and accepts
    // only fitting text; IA5 here means every byte is below 0x80. Other values get PrintableString
    // for printable ASCII and UTF8String for anything else. Only values with no row face the
    // RDN_FREE_VALUE_MAX byte limit, which is checked on the octets after any conversion.
    const size_t n = std::strlen(value);
    if (row && row->type == RDN_TYPE_PRINTABLE) {
        if (!is_printable_string(value)) return RDN_ERR_BAD_VALUE;
        tag = kPrintableString;
        octets.assign(value, n);
        return RDN_OK;
    }
    if (row && row->type == RDN_TYPE_IA5) {
        for (size_t i = 0; i < n; ++i)
            if (static_cast<unsigned char>(value[i]) >= 0x80) return RDN_ERR_BAD_VALUE;
        tag = kIa5String;
        octets.assign(value, n);
        return RDN_OK;
    }
    bool high = false;
    for (size_t i = 0; i < n && !high; ++i) high = static_cast<unsigned char>(value[i]) >= 0x80;
    if (high) {
        // UTF-8 already (every sequence complete) stays; 8-bit text is converted.
        const int chars = utf2wcs(value, nullptr, 0);
        // With no buffer, utf2wcs counts characters. A count below the byte length means
        // multi-byte sequences were decoded: two bytes forming one character give 1 < 2, and the
        // text is kept. A negative count, or one equal to n, sends the text through cp_to_utf8.
        octets = chars >= 0 && static_cast<size_t>(chars) < n ? std::string(value, n) : cp_to_utf8(value);
        tag = kUtf8String;
    } else {
        tag = is_printable_string(value) ? kPrintableString : kUtf8String;
        octets.assign(value, n);
    }
    if (!row && octets.size() > RDN_FREE_VALUE_MAX) return RDN_ERR_BAD_VALUE;
    return RDN_OK;
}

// Gives append_value a readable pointer even for a node with no stored content.
const uint8_t* content_of(const TLVNODE* n) {
    return n->value ? n->value : reinterpret_cast<const uint8_t*>("");
}

}  // namespace

TRDName::TRDName() : TASN1(0x30) {}

TRDName::~TRDName() { FreePartOIDs(); }

// Frees the tree and points both cursors back at root, so later addNode calls start from the top.
// Setting empty_ makes the getters treat the name as having no parts.
void TRDName::clearName() {
    delTree(&root);
    curRoot = prevRoot = &root;
    empty_ = true;
}

// Every string getter returns text_ through here, so a returned pointer stays valid only until the
// next call that sets text_.
char* TRDName::setText(const std::string& s) {
    text_ = s;
    return text_.data();
}

// A null or empty OID prints as 1.1. A known OID prints as its first symbol, and an unknown one as
// its own dotted text.
const char* TRDName::oid2sym(const char* oid) {
    if (!oid || !*oid) return "1.1";
    const RDN_TOKEN* r = row_of_oid(oid);
    return r ? r->symbol[0] : oid;
}

// First matches every symbol of every row case-insensitively, then falls back to reading sym as
// OID text. Either a symbol or a row's OID text therefore finds the row.
const RDN_TOKEN* TRDName::sym2oid(const char* sym) {
    if (!sym) return nullptr;
    for (const RDN_TOKEN& r : rdn_token_tab)
        for (int i = 0; i < r.symbols; ++i)
            if (strcasecmp(r.symbol[i], sym) == 0) return &r;
    return row_of_oid(sym);
}

// Returns the first attribute of RDN i, and only when it has the two children of type and value.
// Later attributes of a multi-valued RDN are not reachable here.
TLVNODE* TRDName::part(int i) {
    if (empty_ || i < 0 || i >= root.count) return nullptr;
    TLVNODE* set = root.children[i];
    if (set->count < 1 || set->children[0]->count != 2) return nullptr;
    return set->children[0];
}

int TRDName::findNamePart(const char* oid) {
    if (!oid || empty_) return -1;
    // Searches from the last RDN backwards, so with repeated OU or DC the most recently added part
    // is found.
    for (int i = root.count - 1; i >= 0; --i) {
        TLVNODE* attr = part(i);
        if (!attr || tag_of(attr->children[0]) != 0x06) continue;
        unsigned char* text = nullptr;
        infoNode(attr->children[0], nullptr, nullptr, nullptr, &text);
        if (text && std::strcmp(reinterpret_cast<char*>(text), oid) == 0) return i;
    }
    return -1;
}

// Mode 0 takes attr as dotted OID text, with the table row optional. Mode 1 takes a symbol and
// opens a new RDN. Mode 2 takes a symbol and adds the attribute to the last RDN, so it needs a
// name that already has one.
int TRDName::SetNamePart(int mode, const char* attr, const char* value) {
    if (!value || !*value) return RDN_ERR_NO_VALUE;
    if (!attr || !*attr) return RDN_ERR_BAD_VALUE;
    if (mode == 2 && empty_) return RDN_ERR_MODE;
    const RDN_TOKEN* row = nullptr;
    const char* oid = attr;
    if (mode == 1 || mode == 2) {
        row = sym2oid(attr);
        if (!row) return RDN_ERR_NO_VALUE;
        oid = row->oid;
    } else if (mode == 0) {
        row = row_of_oid(attr);
    } else {
        return RDN_ERR_MODE;
    }
    const long len = static_cast<long>(std::strlen(value));
    // The row's length limits count bytes of the input as given, before any UTF-8 conversion.
    if (row && (len < row->min_len || len > row->max_len)) return RDN_ERR_BAD_VALUE;
    unsigned char scratch[ASN_OID_CONTENT_MAX];
    // The OID must consist only of digits and dots and must encode into ASN_OID_CONTENT_MAX
    // octets. scratch only receives that trial encoding.
    if (std::strspn(oid, "0123456789.") != std::strlen(oid) || asn_setOID_n(oid, scratch, sizeof scratch) <= 0)
        return RDN_ERR_BAD_VALUE;
    // Mode 2 skips the duplicate check, so a multi-valued RDN can hold an OID already present
    // elsewhere in the name.
    if (!empty_ && mode != 2 && findNamePart(oid) >= 0 && std::strcmp(oid, kOidOU) != 0 &&
        std::strcmp(oid, kOidDC) != 0)
        return RDN_ERR_DUPLICATE;

    uint8_t tag = 0;
    std::string octets;
    int rc = encode_value(row, value, tag, octets);
    if (rc) return rc;

    TLVNODE* set = nullptr;
    if (mode == 2) {
        set = root.children[root.count - 1];
    } else {
        if (addNode(&root, -1, 0x31, 0, nullptr, 0)) return RDN_ERR_BAD_VALUE;
        set = root.children[root.count - 1];
    }
    rc = addNode(set, -1, 0x30, 0, nullptr, 0);
    TLVNODE* seq = rc ? nullptr : set->children[set->count - 1];
    if (seq) rc = addNode(seq, -1, 0x06, 0, reinterpret_cast<const unsigned char*>(oid), 0);
    if (!rc)
        rc = addNode(seq, -1, tag, static_cast<long>(octets.size()),
                     reinterpret_cast<const unsigned char*>(octets.data()), 1);
    // Mode 2 removes only the new attribute, so the existing RDN survives. Other modes remove the
    // whole new SET, leaving root as it was before the call.
    if (rc) {  // undo the partial attribute
        if (mode != 2)
            delTree(set);
        else if (seq)
            delTree(seq);
        return RDN_ERR_BAD_VALUE;
    }
    empty_ = false;
    return RDN_OK;
}

// The name is cleared first. A failing entry stops the loop, and its error code is returned while
// the parts added before it stay in place.
int TRDName::SetNameFullStr(const char* dn) {
    clearName();
    if (!dn) return RDN_ERR_NO_VALUE;
    _DN_INFO info{};
    int rc = dn_info_ex(dn, &info);
    for (int i = 0; rc == 0 && i < info.count; ++i) {
        // A multi-valued entry opens its RDN with mode 1 for the first value and adds the
        // remaining values with mode 2 to that same RDN.
        if (const _DN_INFO* sub = info.ext[i]) {
            for (int j = 0; rc == 0 && j < sub->count; ++j) {
                const char* name = char2type_ex(sub->type[j]);
                rc = name ? SetNamePart(j == 0 ? 1 : 2, name, sub->value[j]) : RDN_ERR_NO_VALUE;
            }
        } else {
            const char* name = char2type_ex(info.type[i]);
            rc = name ? SetNamePart(1, name, info.value[i]) : RDN_ERR_NO_VALUE;
        }
    }
    // Runs after both success and failure of the loop, so the parsed info is freed on every path
    // past dn_info_ex.
    dn_info_free(&info);
    return rc;
}

int TRDName::SetNameFullASN(const unsigned char* der, long len) {
    clearName();
    if (!der || len < 2) return RDN_ERR_NOT_DER;
    zelto::ByteReader r(der, static_cast<size_t>(len));
    uint8_t tag = 0;
    uint64_t clen = 0;
    bool indefinite = false;
    if (!r.asn1_header(tag, clen, indefinite)) return RDN_ERR_NOT_DER;
    if (tag != 0x30) return RDN_ERR_STRUCTURE;
    if (!indefinite && clen > r.remaining()) return RDN_ERR_NOT_DER;
    // Bytes after the outer element are ignored. For 30 03 followed by three content octets and
    // more data, total is 2 + 3 = 5. An indefinite length hands the whole buffer to CheckTree.
    const long total = indefinite ? len : static_cast<long>(r.position() + clen);
    if (CheckTree(const_cast<unsigned char*>(der), total) != ASN1_OK) return RDN_ERR_NOT_DER;
    if (readTree(&root, der, total) != ASN1_OK) {
        clearName();
        return RDN_ERR_NOT_DER;
    }
    empty_ = false;
    // Tree parsing only proves DER framing. checkName then enforces the Name shape, and any
    // mismatch empties the object again.
    if (checkName() != RDN_OK) {
        clearName();
        return RDN_ERR_STRUCTURE;
    }
    return RDN_OK;
}

int TRDName::SetNameFullASN(const unsigned char* der) {
    if (!der) return SetNameFullASN(der, 0);
    // The element bounds itself: the read stays within what its header claims.
    zelto::ByteReader r(der, 6);
    uint8_t tag = 0;
    uint64_t clen = 0;
    bool indefinite = false;
    if (!r.asn1_header(tag, clen, indefinite) || indefinite) {
        clearName();
        // A header that advanced the reader but carried a tag other than SEQUENCE is a structure
        // error. Everything else, indefinite length included, is reported as not DER.
        return tag != 0x30 && r.position() ? RDN_ERR_STRUCTURE : RDN_ERR_NOT_DER;
    }
    return SetNameFullASN(der, static_cast<long>(r.position() + clen));
}

// Requires each RDN to be a non-empty SET of SEQUENCEs, each with exactly two children whose first
// is a non-empty OID. The values themselves are not inspected.
int TRDName::checkName() {
    if (root.count < 1) return RDN_ERR_STRUCTURE;
    for (int i = 0; i < root.count; ++i) {
        const TLVNODE* set = root.children[i];
        if (tag_of(set) != 0x31 || content_len(set) == 0 || set->count < 1) return RDN_ERR_STRUCTURE;
        for (int j = 0; j < set->count; ++j) {
            const TLVNODE* atv = set->children[j];
            if (tag_of(atv) != 0x30 || content_len(atv) == 0 || atv->count != 2) return RDN_ERR_STRUCTURE;
            const TLVNODE* oid = atv->children[0];
            if (tag_of(oid) != 0x06 || content_len(oid) == 0) return RDN_ERR_STRUCTURE;
        }
    }
    return RDN_OK;
}

long TRDName::GetNameSizeASN() { return sizeTree(&root); }

// The caller's buffer must hold GetNameSizeASN bytes, the same size passed to writeTree here.
int TRDName::GetNameFullASN(unsigned char* out) {
    if (!out) return ASN1_ERR_NULL_DATA;
    return writeTree(&root, out, sizeTree(&root));
}

char* TRDName::GetNameFullStr() {
    // Output runs from the last RDN to the first, joined by ';', and within an RDN from the last
    // attribute back, joined by '+'. A tree holding RDN a then RDN b prints as b;a. A constructed
    // value leaves nothing after '='.
    if (empty_ || checkName() != RDN_OK) return setText("");
    std::string s;
    for (int i = root.count - 1; i >= 0; --i) {
        const TLVNODE* set = root.children[i];
        for (int j = set->count - 1; j >= 0; --j) {
            TLVNODE* atv = set->children[j];
            unsigned char* oid = nullptr;
            infoNode(atv->children[0], nullptr, nullptr, nullptr, &oid);
            s += oid2sym(reinterpret_cast<char*>(oid));
            s += '=';
            const TLVNODE* v = atv->children[1];
            if (!constructed(tag_of(v)))
                append_value(s, tag_of(v), content_of(v), static_cast<size_t>(content_len(v)), false);
            if (j) s += '+';
        }
        if (i) s += ';';
    }
    return setText(s);
}

char* TRDName::GetFastStrFromASN(const unsigned char* der, long len) {
    // Parses the DER directly without touching the tree. OIDs of 1 to 255 octets and values of up
    // to 519 octets are accepted. After 64 attributes reading stops, and the rest of the input is
    // left out of the text.
    constexpr size_t kMaxOid = 255, kMaxValue = 519;
    constexpr int kMaxAttributes = 64;
    struct Attr {
        std::string sym;
        uint8_t tag;
        const uint8_t* p;
        size_t n;
        int rdn;
    };
    if (!der || len <= 0) return setText("");
    zelto::ByteReader r(der, static_cast<size_t>(len));
    uint8_t tag = 0;
    uint64_t n = 0;
    bool indef = false;
    // The outer SEQUENCE must span exactly len bytes, so any trailing data yields empty text.
    if (!r.asn1_header(tag, n, indef) || indef || tag != 0x30 || n != r.remaining()) return setText("");
    std::vector<Attr> attrs;
    int rdn = 0;
    while (!r.empty() && static_cast<int>(attrs.size()) < kMaxAttributes) {
        zelto::ByteReader set;
        if (!r.asn1_header(tag, n, indef) || indef || tag != 0x31 || !r.sub(n, set)) return setText("");
        while (!set.empty() && static_cast<int>(attrs.size()) < kMaxAttributes) {
            zelto::ByteReader atv;
            if (!set.asn1_header(tag, n, indef) || indef || tag != 0x30 || !set.sub(n, atv)) return setText("");
            const uint8_t* oid = nullptr;
            const uint8_t* val = nullptr;
            uint8_t vtag = 0;
            if (!atv.asn1_header(tag, n, indef) || indef || tag != 0x06 || n < 1 || n > kMaxOid ||
                !atv.bytes(n, oid))
                return setText("");
            const size_t oid_len = n;
            if (!atv.asn1_header(vtag, n, indef) || indef || n > kMaxValue || !atv.bytes(n, val)) return setText("");
            // If text stays empty, oid2sym turns it into 1.1.
            char text[ASN_OID_TEXT_MAX] = "";
            asn_getOID_n(oid, static_cast<long>(oid_len), text, sizeof text);
            // p points into der, so der must stay valid until the loop below has built the string.
            attrs.push_back({oid2sym(text), vtag, val, static_cast<size_t>(n), rdn});
        }
        ++rdn;
    }
    std::string s;
    for (size_t k = attrs.size(); k-- > 0;) {
        const Attr& a = attrs[k];
        s += a.sym;
        s += '=';
        append_value(s, a.tag, a.p, a.n, true);
        // The separator depends on the RDN of the attribute printed next. Attributes x in RDN 0
        // and y, z in RDN 1 print as z+y;x.
        if (k) s += attrs[k - 1].rdn == a.rdn ? '+' : ';';
    }
    return setText(s);
}

char* TRDName::valueText(TLVNODE* v) {
    // A UTF8String value is converted to the code page into text_. Other primitive values are
    // returned as the tree's own bytes and stay valid only while that node exists.
    if (constructed(tag_of(v)) || !v->value) return kEmptyText;
    if (tag_of(v) == kUtf8String) {
        const std::string raw(reinterpret_cast<const char*>(v->value));
        return setText(utf8_to_cp(raw));
    }
    return reinterpret_cast<char*>(v->value);
}

// Mode 1 resolves a symbol to its row's OID, mode 0 uses attr as OID text, and any other mode
// finds nothing.
TLVNODE* TRDName::findPart(int mode, const char* attr) {
    const char* oid = attr;
    if (mode == 1) {
        const RDN_TOKEN* row = sym2oid(attr);
        if (!row) return nullptr;
        oid = row->oid;
    } else if (mode != 0) {
        return nullptr;
    }
    const int i = findNamePart(oid);
    return i < 0 ? nullptr : part(i);
}

char* TRDName::GetNamePart(int mode, const char* attr) {
    TLVNODE* atv = findPart(mode, attr);
    return atv ? valueText(atv->children[1]) : kEmptyText;
}

int TRDName::HaveNamePart(int mode, const char* attr) { return findPart(mode, attr) ? 1 : 0; }

int TRDName::GetNamePartCount() { return empty_ ? 0 : root.count; }

char* TRDName::GetNamePartOID(int i) {
    TLVNODE* atv = part(i);
    if (!atv || tag_of(atv->children[0]) != 0x06) return kEmptyText;
    unsigned char* text = nullptr;
    infoNode(atv->children[0], nullptr, nullptr, nullptr, &text);
    return text ? reinterpret_cast<char*>(text) : kEmptyText;
}

char* TRDName::GetNamePartValue(int i) {
    TLVNODE* atv = part(i);
    return atv ? valueText(atv->children[1]) : kEmptyText;
}

// Allocates a fresh pointer array owned by this object; the next call, FreePartOIDs or the
// destructor frees it. Its strings point into the tree. With no parts it returns 0, sets *count to
// 0 and leaves *oids untouched.
int TRDName::GetNamePartOIDs(char*** oids, int* count) {
    const int n = GetNamePartCount();
    if (count) *count = n;
    if (n < 1) return n;
    FreePartOIDs();
    oids_ = new char*[n];
    for (int i = 0; i < n; ++i) oids_[i] = GetNamePartOID(i);
    if (oids) *oids = oids_;
    return 0;
}

void TRDName::FreePartOIDs() {
    delete[] oids_;
    oids_ = nullptr;
}
