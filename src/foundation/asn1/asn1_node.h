// Storage of TLVNODE records: headers, contents, child arrays and the length bookkeeping
// along the ancestor chain. A node's header is the only record of its tag and length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/asn1/byte_reader.h"
#include "tasn1.h"

namespace zelto::asn1 {

// Largest length a four-octet length field holds.
constexpr uint64_t kMaxLength = 0xFFFFFFFFu;
// Spare octets behind every primitive content: the terminating zero, or the host form of
// an INTEGER that InfoNode stores there.
constexpr size_t kValueSlack = 5;

inline bool constructed(uint8_t tag) { return (tag & 0x20) != 0; }
inline uint8_t tag_of(const TLVNODE* n) { return n->header[0]; }
inline size_t header_size(const TLVNODE* n) {
    const uint8_t b = n->header[1];
    return b < 0x80 ? 2 : 2 + (b & 0x7Fu);
}
inline uint64_t content_len(const TLVNODE* n) {
    const uint8_t b = n->header[1];
    if (b < 0x80) return b;
    uint64_t v = 0;
    for (unsigned i = 0; i < (b & 0x7Fu); ++i) v = (v << 8) | n->header[2 + i];
    return v;
}
inline uint64_t encoded_size(const TLVNODE* n) { return header_size(n) + content_len(n); }
inline size_t header_size_for(uint64_t len) {
    return len < 0x80 ? 2 : len <= 0xFF ? 3 : len <= 0xFFFF ? 4 : len <= 0xFFFFFF ? 5 : 6;
}
inline void set_header(TLVNODE* n, uint8_t tag, uint64_t len) {
    asn_setTL(tag, static_cast<unsigned long>(len), n->header);
}

TLVNODE* new_node(TLVNODE* parent, uint8_t tag);
// Frees children, content and OID text; the header is left as it is.
void free_content(TLVNODE* n);
void delete_node(TLVNODE* n);
// Stores a copy of len octets as the primitive content (followed by the spare octets).
void set_value(TLVNODE* n, const uint8_t* data, size_t len);
// Takes over a buffer from alloc_value holding len content octets.
void adopt_value(TLVNODE* n, uint8_t* buf, size_t len);
// A buffer for len content octets plus the spare ones (zeroed).
uint8_t* alloc_value(size_t len);
void append_child(TLVNODE* parent, TLVNODE* child);
void insert_child(TLVNODE* parent, int index, TLVNODE* child);
// Removes the child at index from the array (the child itself is not freed).
void remove_child(TLVNODE* parent, int index);
int child_index(const TLVNODE* parent, const TLVNODE* child);
// Moves content, children and header of src into dst (dst's own content must be freed);
// src is left empty.
void move_content(TLVNODE* dst, TLVNODE* src);

// Whether every ancestor of n can take a change of delta octets in n's encoded size
// without a length above kMaxLength.
bool ancestors_fit(const TLVNODE* n, int64_t delta);
// Re-encodes the ancestors of n for a change of delta octets in n's encoded size,
// carrying any change of header size further up.
void propagate(TLVNODE* n, int64_t delta);
// True when anc is n or one of n's ancestors.
bool is_within(const TLVNODE* n, const TLVNODE* anc);

// One decoded header: tag, header size and content length; an indefinite length is
// resolved to cover the content and the closing end-of-contents.
struct Header {
    uint8_t tag = 0;
    size_t size = 0;
    uint64_t len = 0;
    bool bad_form = false;  // length field of five octets or more
};
// Decodes the header at p reading at most avail octets (the indefinite scan too).
bool decode_header(const uint8_t* p, size_t avail, Header& h);

// Merges a constructed OCTET STRING or BIT STRING node into one primitive node when all
// its segments are primitives of that type; returns the change of its encoded size.
int64_t merge_string(TLVNODE* n);
inline bool is_string_container(uint8_t tag) { return tag == 0x24 || tag == 0x23; }

}  // namespace zelto::asn1
