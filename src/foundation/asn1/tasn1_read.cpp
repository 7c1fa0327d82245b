// TASN1 input: checking an encoding, reading BER or DER into the tree (constructed strings
// merged), appending elements and retagging. Every read is bounded by a length: elements
// that claim more octets than their parent holds fail before anything is allocated, and
// nesting deeper than ASN1_MAX_DEPTH fails with ASN1_ERR_TOO_DEEP.
#include <vector>

#include "foundation/asn1/asn1_node.h"
#include "tasn1.h"

using namespace zelto::asn1;

namespace {

// Checks the element at base[pos] that must end by end; pos moves past it.
int check_element(const uint8_t* base, size_t check_len, size_t& pos, size_t end, int depth) {
    if (depth > ASN1_MAX_DEPTH) return ASN1_ERR_TOO_DEEP;
    Header h;
    if (!decode_header(base + pos, end - pos, h))
        return h.bad_form ? ASN1_ERR_BAD_HEADER : end == check_len ? ASN1_ERR_HEADER : ASN1_ERR_OVERRUN;
    if (h.size + h.len > end - pos) return ASN1_ERR_OVERRUN;
    const size_t elem_end = pos + h.size + static_cast<size_t>(h.len);
    if (!constructed(h.tag)) {
        pos = elem_end;
        return ASN1_OK;
    }
    pos += h.size;
    while (pos < elem_end) {
        const int rc = check_element(base, check_len, pos, elem_end, depth + 1);
        if (rc) return rc;
    }
    return ASN1_OK;
}

int read_element(const uint8_t* base, size_t& pos, size_t end, int depth, bool in_string, TLVNODE* parent,
                 TLVNODE*& made);

// Fills node from the element whose decoded header h sits at base[pos]; pos moves past it.
// A constructed node's length is the sum of its children's encoded sizes (so long-form and
// indefinite lengths of the input leave no trace), and a constructed string outside any
// other string is merged. `top` selects the codes of a whole read (child header 2, deeper
// failure 3) over those of one element (any failure among the children 2).
int fill(TLVNODE* node, const Header& h, const uint8_t* base, size_t& pos, int depth, bool in_string, bool top) {
    if (!constructed(h.tag)) {
        set_header(node, h.tag, h.len);
        set_value(node, base + pos + h.size, static_cast<size_t>(h.len));
        pos += h.size + static_cast<size_t>(h.len);
        return ASN1_OK;
    }
    const size_t elem_end = pos + h.size + static_cast<size_t>(h.len);
    pos += h.size;
    set_header(node, h.tag, 0);
    const bool inner = in_string || is_string_container(h.tag);
    uint64_t sum = 0;
    while (pos < elem_end) {
        TLVNODE* child = nullptr;
        const int rc = read_element(base, pos, elem_end, depth + 1, inner, node, child);
        if (rc == ASN1_ERR_TOO_DEEP || rc == ASN1_ERR_TOO_LONG) return rc;
        if (rc) return top ? (rc == 1 ? ASN1_ERR_HEADER : ASN1_ERR_CHILD) : 2;
        if (child) {
            append_child(node, child);
            sum += encoded_size(child);
        }
    }
    if (sum > kMaxLength) return ASN1_ERR_TOO_LONG;
    set_header(node, h.tag, sum);
    if (!in_string && is_string_container(h.tag)) merge_string(node);
    return ASN1_OK;
}

// Reads the element at base[pos] (ending by end) as a new node under parent; an
// end-of-contents is skipped and makes no node. Codes: 1 header, 2 a child failed.
int read_element(const uint8_t* base, size_t& pos, size_t end, int depth, bool in_string, TLVNODE* parent,
                 TLVNODE*& made) {
    made = nullptr;
    if (depth > ASN1_MAX_DEPTH) return ASN1_ERR_TOO_DEEP;
    Header h;
    if (!decode_header(base + pos, end - pos, h) || h.size + h.len > end - pos) return 1;
    if (h.tag == 0 && h.len == 0) {
        pos += h.size;
        return ASN1_OK;
    }
    TLVNODE* node = new_node(parent, h.tag);
    const int rc = fill(node, h, base, pos, depth, in_string, false);
    if (rc) {
        delete_node(node);
        return rc;
    }
    made = node;
    return ASN1_OK;
}

}  // namespace

int TASN1::CheckTree(unsigned char* buf, long len) {
    bufSize = len;
    position = 0;
    if (!buf || len <= 0) return ASN1_ERR_LENGTH;
    Header h;
    const size_t n = static_cast<size_t>(len);
    if (!decode_header(buf, n, h) || h.size + h.len != n) return ASN1_ERR_LENGTH;
    checkLen = len;
    size_t pos = 0;
    const int rc = check_element(buf, n, pos, n, 1);
    position = 0;
    return rc;
}

// The bound of a read whose caller gave no length: the element's own header, or for an
// indefinite outer element the buffer size (set by CheckTree on the same bytes).
long TASN1::legacyBound(const unsigned char* buf) const {
    if (!buf) return 0;
    zelto::ByteReader r(buf, 6);  // reads only the octets the header has
    uint8_t tag = 0;
    uint64_t len = 0;
    bool indefinite = false;
    if (!r.asn1_header(tag, len, indefinite)) return 0;
    if (indefinite) return bufSize > 0 ? bufSize : 0;
    return static_cast<long>(r.position() + len);
}

int TASN1::readTree(TLVNODE* node, const unsigned char* buf, long len) {
    position = 0;
    if (!buf || len <= 0) return ASN1_ERR_BAD_HEADER;
    Header h;
    const size_t n = static_cast<size_t>(len);
    if (!decode_header(buf, n, h) || h.size + h.len > n) return ASN1_ERR_BAD_HEADER;

    // The new content is built aside and replaces the node only when the read succeeded.
    TLVNODE fresh{};
    fresh.parent = node->parent;
    size_t pos = 0;
    int rc = fill(&fresh, h, buf, pos, 1, false, true);
    const int64_t delta = static_cast<int64_t>(encoded_size(&fresh)) - static_cast<int64_t>(encoded_size(node));
    if (rc == ASN1_OK && !ancestors_fit(node, delta)) rc = ASN1_ERR_TOO_LONG;
    if (rc) {
        free_content(&fresh);
        return rc;
    }
    rootsLeaving(node, true);
    free_content(node);
    move_content(node, &fresh);
    propagate(node, delta);
    return ASN1_OK;
}

int TASN1::addTree(TLVNODE* node, const unsigned char* buf, long len) {
    position = 0;
    if (!constructed(tag_of(node))) return ASN1_ERR_NOT_CONSTRUCTED;
    if (!buf || len <= 0) return ASN1_ERR_BAD_HEADER;
    size_t pos = 0;
    TLVNODE* child = nullptr;
    const uint8_t tag = tag_of(node);
    int rc = read_element(buf, pos, static_cast<size_t>(len), 1, is_string_container(tag), node, child);
    if (rc || !child) return rc;
    const int64_t size = static_cast<int64_t>(encoded_size(child));
    if (!ancestors_fit(child, size)) {
        delete_node(child);
        return ASN1_ERR_TOO_LONG;
    }
    append_child(node, child);
    propagate(child, size);
    if (is_string_container(tag)) {  // a segment appended to a constructed string
        rootsLeaving(node, true);
        propagate(node, merge_string(node));
    }
    return ASN1_OK;
}

int TASN1::setTeg(TLVNODE* node, int tag) {
    const uint8_t t = static_cast<uint8_t>(tag);
    if (constructed(t) == constructed(tag_of(node))) {
        node->header[0] = t;
        return ASN1_OK;
    }
    // The constructed bit changes: the DER encoding under the new tag is read back, so a
    // primitive's content becomes children and children's encodings become content.
    const size_t size = static_cast<size_t>(encoded_size(node));
    std::vector<uint8_t> enc(size);
    const long saved = outFormat;
    outFormat = 0;
    writeTree(node, enc.data(), static_cast<long>(size));
    outFormat = static_cast<int>(saved);
    enc[0] = t;
    if (constructed(t)) {
        size_t pos = 0;
        const int rc = check_element(enc.data(), size, pos, size, 1);
        if (rc) return rc;
    }
    return readTree(node, enc.data(), static_cast<long>(size));
}
