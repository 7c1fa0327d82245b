// Small pieces the PKI objects share: the INTEGER convention on raw content, a separate
// tree over a value's content octets, and element checks on tree nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/asn1/asn1_node.h"
#include "tasn1.h"

namespace zelto::pki {

// Size of INTEGER content in the convention of the tree engine: 4 for a non-negative value
// of up to four octets (five with a leading zero), else the content length. With out not
// null the value is written there (host-order unsigned int, or the content octets).
long int_convention(const uint8_t* content, size_t n, uint8_t* out);

inline uint8_t tag(const TLVNODE* n) { return zelto::asn1::tag_of(n); }
inline size_t clen(const TLVNODE* n) { return static_cast<size_t>(zelto::asn1::content_len(n)); }
inline TLVNODE* child(const TLVNODE* n, int i) {
    return n && i >= 0 && i < n->count ? n->children[i] : nullptr;
}
inline const uint8_t* content(const TLVNODE* n) {
    return n->value ? n->value : reinterpret_cast<const uint8_t*>("");
}
// One DER element of the given tag and content.
std::vector<uint8_t> der_tlv(uint8_t tag, const std::vector<uint8_t>& content);
// The DER content of dotted OID text; empty when the text is not an identifier.
std::vector<uint8_t> der_oid(const char* text);
// Dotted text of an OBJECT IDENTIFIER node ("" for other nodes).
std::string oid_text(const TLVNODE* n);
// Header of a DER element at p within len octets: the element's total size, or -1 when the
// header is unreadable or claims more than len. An indefinite length reports len.
long element_size(const uint8_t* p, long len, uint8_t* tag_out);
// Size of the element at p read from its own header only (one-pointer interfaces); -1 when
// the header is unreadable or indefinite.
long self_bounded_size(const uint8_t* p);

// Whether the tree at node writes exactly the len octets at der (as TASN1::writeTree does in
// DER), compared in place. The tree engine also reads BER (long-form and indefinite lengths,
// end-of-contents pairs, constructed strings) and always writes DER, so a loader that must
// hand out the very octets it was given, such as a signed TBS, takes only DER by this
// comparison. `as_sequence` names a primitive node that stands for a SEQUENCE of its content
// (the opaque revoked list of a CRL) and matches with tag 0x30.
bool tree_writes(const TLVNODE* node, const uint8_t* der, size_t len, const TLVNODE* as_sequence = nullptr);

}  // namespace zelto::pki

// A tree over the content octets of one value (an extension's extnValue), parsed apart so
// the tree the value came from keeps its encoding.
class ExtValue : public TASN1 {
public:
    ExtValue() : TASN1(0x30) {}
    // True when the octets are exactly one well-formed element.
    bool load(const uint8_t* p, size_t n);
    TLVNODE* top() { return root.count == 1 ? root.children[0] : nullptr; }
    using TASN1::writeTree;
    using TASN1::sizeTree;
};
