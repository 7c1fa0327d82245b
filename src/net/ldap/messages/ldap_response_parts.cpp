// Search entries, references, paged-results control values and extended responses read from
// the client's response trees.
#include "net/ldap/messages/ldap_response_parts.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codepage.h"
#include "foundation/asn1/byte_reader.h"
#include "ldap_client_codes.h"

namespace zelto::ldap {
namespace {

using zelto::ByteReader;

// Context tags of the ExtendedResponse's optional responseName and responseValue, the only two
// tags read_tagged accepts.
constexpr unsigned char kResponseName = 0x8A;
constexpr unsigned char kResponseValue = 0x8B;
constexpr long kMaxUri = 259;

// Text handed out in place of a type or DN whose node has no value, so callers get a string rather
// than NULL.
char kEmpty[] = "";

// The protocolOp: element 1 of the message; the paths below start there.
constexpr int kOp = 1;

// In place: the local code page form of a UTF-8 value, when it is shorter.
void to_local_text(ATTR_VAL& v) {
    // Leaves alone NULL, empty and zero-holding values, since utf2str reads the value as
    // zero-terminated text and a zero byte would end it early.
    if (!v.val || v.len < 1 || std::memchr(v.val, 0, static_cast<size_t>(v.len))) return;
    // Tree contents are followed by a zero byte, so the value reads as text of len bytes.
    std::vector<char> local(static_cast<size_t>(v.len) + 1, 0);
    utf2str(reinterpret_cast<const char*>(v.val), local.data());
    const size_t n = std::strlen(local.data());
    // Keeps the original unless the local form is non-empty and strictly shorter, because the new
    // text is written over the value's own bytes. Example: a 6-byte UTF-8 value converting to 4
    // local bytes becomes len 4 with a zero after it.
    if (n == 0 || n >= static_cast<size_t>(v.len)) return;
    std::memcpy(v.val, local.data(), n + 1);
    v.len = static_cast<long>(n);
}

// Reads record i of the entry's attribute list (path op, 1, i): a two-element SEQUENCE of a type
// and a SET of values. On a failure partway, a.vals stays allocated for the caller to free through
// free_attrs.
int read_attribute(TASN1& t, int i, ATTR& a) {
    NodeInfo seq, type, vals;
    if (!node_at(t, seq, kOp, 1, i) || seq.tag != kTagSequence || seq.count != 2) return LDAPC_ERR_RESPONSE_FORMAT;
    if (!node_at(t, type, kOp, 1, i, 0) || type.tag != kTagOctetString) return LDAPC_ERR_RESPONSE_FORMAT;
    if (!node_at(t, vals, kOp, 1, i, 1) || vals.tag != kTagSet) return LDAPC_ERR_RESPONSE_FORMAT;
    a.type = type.value ? reinterpret_cast<char*>(type.value) : kEmpty;
    a.nvals = 0;
    // An attribute with no values keeps vals NULL and nvals 0.
    if (vals.count == 0) return 0;
    // One extra zeroed record ends the value array.
    a.vals = static_cast<ATTR_VAL*>(std::calloc(static_cast<size_t>(vals.count) + 1, sizeof(ATTR_VAL)));
    if (!a.vals) return LDAPC_ERR_MEMORY;
    const bool local = is_local_text_type(a.type);
    for (int j = 0; j < vals.count; ++j) {
        NodeInfo v;
        if (!node_at(t, v, kOp, 1, i, 1, j) || v.tag != kTagOctetString) return LDAPC_ERR_RESPONSE_FORMAT;
        a.vals[j] = {v.value, v.len};
        if (local) to_local_text(a.vals[j]);
        // nvals counts only values already filled, so a later format failure leaves it matching
        // the records written.
        a.nvals = j + 1;
    }
    return 0;
}

int read_tagged(TASN1& t, int i, char* name, unsigned char** value, long* valueLen) {
    NodeInfo n;
    if (!node_at(t, n, kOp, i)) return LDAPC_ERR_EXTENSION;
    if (n.tag == kResponseName) {
        if (n.len >= LDAP_EXT_NAME_SIZE) return LDAPC_ERR_EXTENSION;
        if (name) {
            if (n.len) std::memcpy(name, n.value, static_cast<size_t>(n.len));
            name[n.len] = 0;
        }
        return 0;
    }
    if (n.tag == kResponseValue) {
        *value = n.value;
        *valueLen = n.len;
        return 0;
    }
    return LDAPC_ERR_EXTENSION;
}

}  // namespace

bool is_local_text_type(const char* type) {
    static const char* const kTypes[] = {"cn", "sn", "givenName", "displayName"};
    if (!type) return false;
    for (const char* k : kTypes)
        if (std::strcmp(k, type) == 0) return true;
    return false;
}

void free_attrs(ATTR* attrs, int count) {
    if (!attrs) return;
    for (int i = 0; i < count; ++i) std::free(attrs[i].vals);
    std::free(attrs);
}

int read_search_entry(TASN1& message, ATTR** attrs, int* count, unsigned char** dn, long* dnLen) {
    *attrs = nullptr;
    *count = 0;
    NodeInfo name, list;
    if (!node_at(message, name, kOp, 0) || name.tag != kTagOctetString) return LDAPC_ERR_RESPONSE_FORMAT;
    if (!node_at(message, list, kOp, 1) || list.tag != kTagSequence) return LDAPC_ERR_RESPONSE_FORMAT;
    *dn = name.value ? name.value : reinterpret_cast<unsigned char*>(kEmpty);
    *dnLen = name.len;
    // No attributes: success with *attrs NULL and *count 0.
    if (list.count == 0) return 0;
    auto* out = static_cast<ATTR*>(std::calloc(static_cast<size_t>(list.count) + 1, sizeof(ATTR)));
    if (!out) return LDAPC_ERR_MEMORY;
    for (int i = 0; i < list.count; ++i) {
        if (const int rc = read_attribute(message, i, out[i])) {
            // i + 1 so the record that failed midway has its vals freed too; records past it are
            // untouched calloc zeroes.
            free_attrs(out, i + 1);
            return rc;
        }
    }
    *attrs = out;
    *count = list.count;
    return 0;
}

bool uri_node_sound(const NodeInfo& uri) {
    return uri.tag == kTagOctetString && uri.len >= 1 && uri.len <= kMaxUri && uri.value &&
           !std::memchr(uri.value, 0, static_cast<size_t>(uri.len));
}

int read_search_reference(TASN1& message, char** uris, int max, int* count) {
    *count = 0;
    NodeInfo op;
    if (!node_at(message, op, kOp)) return LDAPC_ERR_RESPONSE_FORMAT;
    // Every URI is checked, even after uris is full, so an unsound one past max still fails the
    // whole reference; handed-out pointers point into the tree.
    for (int i = 0; i < op.count; ++i) {
        NodeInfo uri;
        if (!node_at(message, uri, kOp, i) || !uri_node_sound(uri)) return LDAPC_ERR_RESPONSE_FORMAT;
        if (*count < max) uris[(*count)++] = reinterpret_cast<char*>(uri.value);
    }
    return 0;
}

// A flat walk: a constructed or indefinite element's header is followed directly by its first
// child's header, and a primitive's content is skipped. definite becomes true only when the input
// runs out with no early stop.
ElementWalk walk_elements(const unsigned char* der, long len, long max) {
    ElementWalk walk;
    if (!der || len <= 0) return walk;
    ByteReader r(der, static_cast<size_t>(len));
    bool definite = true;
    uint8_t tag = 0;
    uint64_t length = 0;
    bool indefinite = false;
    while (!r.empty()) {
        // The count is checked before each read, so at most max + 1 headers are read; stopping
        // here leaves definite false.
        if (walk.elements > max || !r.asn1_header(tag, length, indefinite)) return walk;
        ++walk.elements;
        // A length running past the input marks the walk not definite, though walking goes on into
        // constructed elements.
        if (indefinite || length > r.remaining()) definite = false;
        if ((tag & 0x20) || indefinite) continue;
        // A primitive whose content runs past the end stops the walk here with definite still
        // false.
        if (!r.skip(static_cast<size_t>(length))) return walk;
    }
    walk.definite = definite;
    return walk;
}

// The size is written minimally: 100 gives the single content octet 0x64, while 200 needs a
// leading zero, 00 C8, to stay positive. A NULL cookie or len of 0 or less gives an empty OCTET
// STRING.
Der paged_control_value(int size, const unsigned char* cookie, long len) {
    return encoded(kTagSequence, [&](Der& c) {
        put_integer(c, kTagInteger, size);
        put_tlv(c, kTagOctetString, cookie, cookie && len > 0 ? static_cast<size_t>(len) : 0);
    });
}

int read_paged_control_value(const unsigned char* value, long len, int* size, unsigned char** cookie, long* cookieLen) {
    *cookie = nullptr;
    *cookieLen = 0;
    // The form is checked three ways before reading: definite lengths throughout, a sound tree,
    // and a full read.
    TASN1 t(kTagSequence);
    // An indefinite length inside would be read as a cookie of nothing: the end of the search.
    if (!value || len <= 0 || !walk_elements(value, len, LONG_MAX).definite ||
        t.CheckTree(const_cast<unsigned char*>(value), len) != ASN1_OK || t.ReadTreeLen(value, len, ASN1_END) != ASN1_OK)
        return LDAPC_ERR_RESPONSE_FORMAT;
    unsigned char tag = 0;
    long n = 0;
    unsigned char* v = nullptr;
    // A size of up to four octets that is not negative comes back in host form (len 4).
    if (t.InfoNode(&tag, nullptr, &n, &v, 0, ASN1_END) != ASN1_OK || tag != kTagInteger || n != 4 || !v)
        return LDAPC_ERR_RESPONSE_FORMAT;
    // The size is taken as the four host-form bytes the tree gives; values above INT_MAX are
    // clamped to INT_MAX.
    unsigned int host = 0;
    std::memcpy(&host, v, sizeof host);
    // *size is written only once both elements are checked, so a malformed value leaves it as it
    // was.
    if (t.InfoNode(&tag, nullptr, &n, &v, 1, ASN1_END) != ASN1_OK || tag != kTagOctetString)
        return LDAPC_ERR_RESPONSE_FORMAT;
    *size = host > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(host);
    // An empty cookie leaves *cookie NULL and *cookieLen 0.
    if (n == 0) return 0;
    *cookie = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(n)));
    if (!*cookie) return LDAPC_ERR_MEMORY;
    std::memcpy(*cookie, v, static_cast<size_t>(n));
    *cookieLen = n;
    return 0;
}

int read_extended_response(TASN1& message, char* name, unsigned char** value, long* valueLen) {
    if (name) name[0] = 0;
    *value = nullptr;
    *valueLen = 0;
    NodeInfo op;
    if (!node_at(message, op, kOp)) return LDAPC_ERR_EXTENSION;
    // Elements 0 to 2 are the LDAPResult fields; a fourth and fifth must each be a name or value
    // tag, else 203. With five, element 4 is read first, so if both carry the same tag, element
    // 3's wins.
    switch (op.count) {
    case 3:
        return 0;
    case 4:
        return read_tagged(message, 3, name, value, valueLen);
    case 5:
        if (const int rc = read_tagged(message, 4, name, value, valueLen)) return rc;
        return read_tagged(message, 3, name, value, valueLen);
    default:
        return LDAPC_ERR_EXTENSION;
    }
}

}  // namespace zelto::ldap
