// TLVNODE storage and the ancestor-length bookkeeping.
#include "foundation/asn1/asn1_node.h"

#include <cstring>
#include <new>

namespace zelto::asn1 {

namespace {

// The child array starts in the node's own storage with room for four pointers, so small
// constructed nodes need no heap array.
constexpr int kLocalChildren = 4;

bool value_is_local(const TLVNODE* n) { return n->value == n->local.bytes; }
bool children_are_local(const TLVNODE* n) { return n->children == n->local.first; }

// Only a heap array is freed; the children themselves are not. Capacity and count go back to 0, so
// the next append starts again in the local array.
void free_children_array(TLVNODE* n) {
    if (n->children && !children_are_local(n)) delete[] n->children;
    n->children = nullptr;
    n->capacity = 0;
    n->count = 0;
}

void free_value(TLVNODE* n) {
    if (n->value && !value_is_local(n)) delete[] n->value;
    n->value = nullptr;
}

// The first growth points at the local array without allocating. Later ones double: a full
// capacity of 4 becomes a heap array of 8, with the 4 pointers copied over.
void grow_children(TLVNODE* n) {
    if (!n->children) {
        n->children = n->local.first;
        n->capacity = kLocalChildren;
        return;
    }
    const int cap = n->capacity * 2;
    TLVNODE** arr = new TLVNODE*[static_cast<size_t>(cap)];
    std::memcpy(arr, n->children, sizeof(TLVNODE*) * static_cast<size_t>(n->count));
    if (!children_are_local(n)) delete[] n->children;
    n->children = arr;
    n->capacity = cap;
}

}  // namespace

TLVNODE* new_node(TLVNODE* parent, uint8_t tag) {
    TLVNODE* n = new TLVNODE();
    n->parent = parent;
    n->header[0] = tag;
    return n;
}

void free_content(TLVNODE* n) {
    for (int i = 0; i < n->count; ++i) delete_node(n->children[i]);
    free_children_array(n);
    free_value(n);
    delete[] n->oid;
    n->oid = nullptr;
}

void delete_node(TLVNODE* n) {
    free_content(n);
    delete n;
}

// Only the spare octets are zeroed; the caller fills the len content octets.
uint8_t* alloc_value(size_t len) {
    uint8_t* buf = new uint8_t[len + kValueSlack];
    std::memset(buf + len, 0, kValueSlack);
    return buf;
}

// A content that fits with its spare octets (len + 5 within local.bytes) is stored inline. Any
// earlier value is not freed here, and a zero length leaves value null.
void set_value(TLVNODE* n, const uint8_t* data, size_t len) {
    if (len == 0) {
        n->value = nullptr;
        return;
    }
    uint8_t* dst = len + kValueSlack <= sizeof n->local.bytes ? n->local.bytes : new uint8_t[len + kValueSlack];
    std::memcpy(dst, data, len);
    std::memset(dst + len, 0, kValueSlack);
    n->value = dst;
}

// The buffer always passes to the node. When empty it is freed; when small, len plus the zeroed
// spare octets are copied inline and it is freed; otherwise it becomes the value.
void adopt_value(TLVNODE* n, uint8_t* buf, size_t len) {
    if (len == 0) {
        delete[] buf;
        n->value = nullptr;
    } else if (len + kValueSlack <= sizeof n->local.bytes) {
        std::memcpy(n->local.bytes, buf, len + kValueSlack);
        delete[] buf;
        n->value = n->local.bytes;
    } else {
        n->value = buf;
    }
}

void append_child(TLVNODE* parent, TLVNODE* child) {
    if (parent->count == parent->capacity) grow_children(parent);
    parent->children[parent->count++] = child;
    child->parent = parent;
}

// index runs from 0 to count. With count 3 and index 1, two pointers move up one place to open the
// slot.
void insert_child(TLVNODE* parent, int index, TLVNODE* child) {
    if (parent->count == parent->capacity) grow_children(parent);
    std::memmove(parent->children + index + 1, parent->children + index,
                 sizeof(TLVNODE*) * static_cast<size_t>(parent->count - index));
    parent->children[index] = child;
    ++parent->count;
    child->parent = parent;
}

// The child's parent pointer is left as it is, and capacity does not shrink.
void remove_child(TLVNODE* parent, int index) {
    std::memmove(parent->children + index, parent->children + index + 1,
                 sizeof(TLVNODE*) * static_cast<size_t>(parent->count - index - 1));
    --parent->count;
}

int child_index(const TLVNODE* parent, const TLVNODE* child) {
    for (int i = 0; i < parent->count; ++i)
        if (parent->children[i] == child) return i;
    return -1;
}

// The local storage is copied byte for byte, so pointers into src's storage must be re-aimed at
// dst's. The children are re-parented as well.
void move_content(TLVNODE* dst, TLVNODE* src) {
    std::memcpy(dst->header, src->header, sizeof dst->header);
    std::memcpy(&dst->local, &src->local, sizeof dst->local);
    dst->value = value_is_local(src) ? dst->local.bytes : src->value;
    dst->children = children_are_local(src) ? dst->local.first : src->children;
    dst->oid = src->oid;
    dst->capacity = src->capacity;
    dst->count = src->count;
    for (int i = 0; i < dst->count; ++i) dst->children[i]->parent = dst;
    src->value = nullptr;
    src->children = nullptr;
    src->oid = nullptr;
    src->capacity = src->count = 0;
}

// Each level also adds its own header growth to delta. For example, a parent with content 127 and
// delta +1 reaches 128, its header grows from 2 to 3 octets, and the grandparent sees delta 2. The
// walk stops once delta reaches 0.
bool ancestors_fit(const TLVNODE* n, int64_t delta) {
    for (const TLVNODE* p = n->parent; p && delta; p = p->parent) {
        const int64_t len = static_cast<int64_t>(content_len(p)) + delta;
        if (len < 0 || static_cast<uint64_t>(len) > kMaxLength) return false;
        delta += static_cast<int64_t>(header_size_for(static_cast<uint64_t>(len))) -
                 static_cast<int64_t>(header_size(p));
    }
    return true;
}

// Uses the same walk as ancestors_fit, which must pass first: a negative new length would wrap in
// the unsigned cast.
void propagate(TLVNODE* n, int64_t delta) {
    for (TLVNODE* p = n->parent; p && delta; p = p->parent) {
        const size_t old_header = header_size(p);
        const uint64_t len = static_cast<uint64_t>(static_cast<int64_t>(content_len(p)) + delta);
        set_header(p, tag_of(p), len);
        delta += static_cast<int64_t>(header_size(p)) - static_cast<int64_t>(old_header);
    }
}

bool is_within(const TLVNODE* n, const TLVNODE* anc) {
    for (; n; n = n->parent)
        if (n == anc) return true;
    return false;
}

// The indefinite scan starts at the header itself, so the offset it returns counts from p. For 30
// 80 04 01 AA 00 00 the end-of-contents sits at 5, which is content 3 plus the closing 2. A failed
// scan takes all of avail.
bool decode_header(const uint8_t* p, size_t avail, Header& h) {
    ByteReader r(p, avail);
    bool indefinite = false;
    h.bad_form = avail >= 2 && p[1] > 0x84;
    if (!r.asn1_header(h.tag, h.len, indefinite)) return false;
    h.size = r.position();
    if (indefinite) {
        const long end = asn_get_idef_final(p, static_cast<long>(avail));
        h.len = end < 0 ? avail : static_cast<uint64_t>(end);
    }
    return true;
}

// Tag 0x24 maps to OCTET STRING 0x04, and anything else to BIT STRING 0x03. A return of 0 means
// the node was left untouched.
int64_t merge_string(TLVNODE* n) {
    const uint8_t tag = tag_of(n);
    const uint8_t prim = tag == 0x24 ? 0x04 : 0x03;
    const int64_t before = static_cast<int64_t>(encoded_size(n));
    if (n->count == 0) {
        free_content(n);
        set_header(n, prim, 0);
        return static_cast<int64_t>(encoded_size(n)) - before;
    }
    // Each BIT STRING segment carries its own unused-bits octet; only the last may have
    // unused bits. Anything else leaves the string constructed.
    uint64_t total = prim == 0x03 ? 1 : 0;
    for (int i = 0; i < n->count; ++i) {
        const TLVNODE* c = n->children[i];
        if (tag_of(c) != prim) return 0;
        const uint64_t len = content_len(c);
        if (prim == 0x03) {
            if (len == 0 || (i + 1 < n->count && c->value[0] != 0)) return 0;
            total += len - 1;
        } else {
            total += len;
        }
    }
    // For BIT STRING segments [00 AA BB] and [03 CC], total is 1 + 2 + 1 = 4. The buffer receives
    // the last segment's unused-bits octet 03, then AA BB CC.
    uint8_t* buf = alloc_value(static_cast<size_t>(total));
    size_t pos = 0;
    if (prim == 0x03) buf[pos++] = n->children[n->count - 1]->value[0];
    for (int i = 0; i < n->count; ++i) {
        const TLVNODE* c = n->children[i];
        const size_t skip = prim == 0x03 ? 1 : 0;
        const size_t len = static_cast<size_t>(content_len(c)) - skip;
        if (len) std::memcpy(buf + pos, c->value + skip, len);
        pos += len;
    }
    // The segments are freed only after their octets have been copied out. The header then records
    // the merged primitive and its length.
    free_content(n);
    set_header(n, prim, total);
    adopt_value(n, buf, static_cast<size_t>(total));
    return static_cast<int64_t>(encoded_size(n)) - before;
}

}  // namespace zelto::asn1
