// Pieces the TCMS sources share: element checks on tree nodes, the temporary retagging of an
// attribute set, and the scope that moves the tree's current position.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "pki/cert/der_view.h"
#include "tcms.h"

namespace zelto::pki::cms {

// Tags of the structures.
constexpr uint8_t kInteger = 0x02, kBitString = 0x03, kOctets = 0x04, kNull = 0x05, kOid = 0x06;
constexpr uint8_t kSequence = 0x30, kSet = 0x31;
constexpr uint8_t kCtx0 = 0xA0, kCtx1 = 0xA1, kCtx2 = 0xA2, kCtx3 = 0xA3;  // constructed [n]
constexpr uint8_t kImplicit0 = 0x80;                                      // primitive [0]

// A primitive of the tag with at least one content octet (a non-empty OID, INTEGER, ...).
inline bool nonempty_prim(const TLVNODE* n, uint8_t t) { return n && tag(n) == t && clen(n) > 0; }
inline bool nonempty_oid(const TLVNODE* n) { return nonempty_prim(n, kOid); }
// A constructed node of the tag holding at least one element.
inline bool nonempty_cons(const TLVNODE* n, uint8_t t) { return n && tag(n) == t && n->count > 0; }
// A node of the tag without elements (a placeholder left empty).
inline bool empty_cons(const TLVNODE* n, uint8_t t) { return n && tag(n) == t && n->count == 0; }
// AlgorithmIdentifier as loaded: a SEQUENCE of at least one element, the first a non-empty OID.
inline bool alg_id_ok(const TLVNODE* n) { return nonempty_cons(n, kSequence) && nonempty_oid(n->children[0]); }

// Dotted text that names an OBJECT IDENTIFIER (null and malformed texts do not).
inline bool valid_oid_text(const char* text) { return text && !der_oid(text).empty(); }

// A buffer of n octets, or null when n is below 1 or there is no memory.
inline std::unique_ptr<unsigned char[]> buffer(long n) {
    if (n < 1) return nullptr;
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[static_cast<size_t>(n)]);
}

// Gives a node another tag of the same form (constructed stays constructed) for as long as
// the object lives, then restores its own tag: sets stored as [n] are sized, written and
// checked as SET OF this way, on every path.
class TagSwap {
public:
    TagSwap(TLVNODE* n, uint8_t t) : node_(n), saved_(n->header[0]) { n->header[0] = t; }
    ~TagSwap() { node_->header[0] = saved_; }
    TagSwap(const TagSwap&) = delete;
    TagSwap& operator=(const TagSwap&) = delete;

private:
    TLVNODE* node_;
    uint8_t saved_;
};

}  // namespace zelto::pki::cms

// Moves the tree's current position to a node for as long as the object lives, then puts
// back the positions it found, so every operation leaves the tree at the ContentInfo again.
class TCMS::RootScope {
public:
    RootScope(TCMS& cms, TLVNODE* at) : cms_(cms), cur_(cms.curRoot), prev_(cms.prevRoot) {
        cms.prevRoot = cms.curRoot;
        cms.curRoot = at;
    }
    ~RootScope() {
        cms_.curRoot = cur_;
        cms_.prevRoot = prev_;
    }
    RootScope(const RootScope&) = delete;
    RootScope& operator=(const RootScope&) = delete;

private:
    TCMS& cms_;
    TLVNODE* cur_;
    TLVNODE* prev_;
};
