// TASN1: paths, building, queries, deletion, retagging and root moves. Reading and checking
// are in tasn1_read.cpp, writing in tasn1_write.cpp.
#include "tasn1.h"

#include <cstdarg>
#include <cstring>

#include "foundation/asn1/asn1_node.h"

using namespace zelto::asn1;

namespace {

// Collects a path from the variadic arguments: indexes up to the end marker. A path without
// its marker among the first ASN1_MAX_PATH values is refused.
bool collect_path(va_list ap, int* idx, int& n) {
    // At most ASN1_MAX_PATH values are read, so a path holds at most ASN1_MAX_PATH - 1 indexes. A
    // value in the last slot can only come before a refusal, which is why it is never stored.
    for (int k = 0; k < ASN1_MAX_PATH; ++k) {
        const int v = va_arg(ap, int);
        if (v == ASN1_END) {
            n = k;
            return true;
        }
        if (k < ASN1_MAX_PATH - 1) idx[k] = v;
    }
    return false;
}

// Each index must lie in 0..count-1 of the node reached so far. Any index outside that range, or a
// null node, makes the result null. With n of 0 the starting node itself is returned.
TLVNODE* walk(TLVNODE* node, const int* idx, int n) {
    for (int i = 0; i < n && node; ++i)
        node = idx[i] >= 0 && idx[i] < node->count ? node->children[idx[i]] : nullptr;
    return node;
}

}  // namespace

// Declares path_, npath_, path_ok_ and node_ in the calling method. `last` must be that method's
// last named parameter for va_start. node_ is null when the path is refused or leads nowhere.
// Paths are walked from curRoot, so they are relative to the current root.
#define ZELTO_PATH(last)                                      \
    int path_[ASN1_MAX_PATH];                                 \
    int npath_ = 0;                                           \
    bool path_ok_;                                            \
    {                                                         \
        va_list ap_;                                          \
        va_start(ap_, last);                                  \
        path_ok_ = collect_path(ap_, path_, npath_);          \
        va_end(ap_);                                          \
    }                                                         \
    TLVNODE* node_ = path_ok_ ? walk(curRoot, path_, npath_) : nullptr

// The tree starts as one empty node with the given tag and zero length, and both roots point at
// it. bufSize 65535 is the bound legacyBound uses for an indefinite outer element until CheckTree
// stores a real one.
TASN1::TASN1(unsigned char tag)
    : root(), curRoot(&root), prevRoot(&root), checkLen(0), position(0), bufSize(65535), outFormat(0) {
    set_header(&root, tag, 0);
}

TASN1::~TASN1() { free_content(&root); }

// n must stay below ASN1_MAX_PATH, the same limit collect_path enforces. path may be null only
// when n is 0.
TLVNODE* TASN1::FindNode(const int* path, int n) {
    if (n < 0 || n >= ASN1_MAX_PATH || (n && !path)) return nullptr;
    return walk(curRoot, path, n);
}

// Keeps the current and previous roots valid when the subtree under node is freed: a root
// inside it moves to node (keep_node) or to node's parent.
void TASN1::rootsLeaving(TLVNODE* node, bool keep_node) {
    // For example, when a deleted subtree holds curRoot, curRoot moves to the subtree's parent.
    // When the content is only replaced (keep_node), roots inside it move to the node itself. A
    // node without a parent is its own target.
    TLVNODE* target = keep_node || !node->parent ? node : node->parent;
    if (is_within(curRoot, node) && (curRoot != node || !keep_node)) curRoot = target;
    if (is_within(prevRoot, node) && (prevRoot != node || !keep_node)) prevRoot = target;
}

int TASN1::addNode(TLVNODE* parent, int index, unsigned char tag, long len, const unsigned char* data, int raw) {
    if (!constructed(tag_of(parent))) return ASN1_ERR_NOT_CONSTRUCTED;
    // OID text may be null and then yields empty content. Every other primitive needs data unless
    // len is 0.
    if (!data && len != 0 && !(tag == 0x06 && !raw)) return ASN1_ERR_NULL_DATA;
    if (len < 0 && !(tag == 0x06 && !raw) && !constructed(tag)) return ASN1_ERR_VALUE;

    unsigned char scratch[ASN_OID_CONTENT_MAX];
    const unsigned char* content = data;
    uint64_t clen = constructed(tag) ? 0 : static_cast<uint64_t>(len);
    if (!raw && !constructed(tag)) {
        // Four octets are read as a host unsigned int and turned into minimal content. For
        // example, 200 becomes 00 C8, because C8 has its top bit set. Other lengths are copied
        // unchanged.
        if (tag == 0x02 && len == 4) {
            unsigned int v = 0;
            std::memcpy(&v, data, sizeof v);
            long n = 0;
            asn_int2asn(v, scratch, &n);
            content = scratch;
            clen = static_cast<uint64_t>(n);
        } else if (tag == 0x06) {
            // data is read as NUL-terminated text, so len plays no part for an OID. The content is
            // bounded by ASN_OID_CONTENT_MAX, the size of scratch.
            const long n = data ? asn_setOID(const_cast<char*>(reinterpret_cast<const char*>(data)), scratch) : 0;
            if (n < 0) return ASN1_ERR_VALUE;
            content = scratch;
            clen = static_cast<uint64_t>(n);
        }
    }
    // A BIT STRING built from plain data gains one octet for its unused-bits count.
    if (clen + (!raw && tag == 0x03 ? 1 : 0) > kMaxLength) return ASN1_ERR_TOO_LONG;

    TLVNODE* node = new_node(parent, tag);
    if (constructed(tag)) {
        set_header(node, tag, 0);
    } else if (!raw && tag == 0x03) {
        // The unused-bits octet first: trailing zero bits of short (named-bit) strings
        // count as unused, longer strings use every bit.
        uint8_t* buf = alloc_value(static_cast<size_t>(clen) + 1);
        // For example, a last octet of 0x28 (binary 00101000) gives 3 unused bits.
        buf[0] = clen >= 1 && clen <= 4 ? asn_get_unused_bits(content[clen - 1]) : 0;
        if (clen) std::memcpy(buf + 1, content, static_cast<size_t>(clen));
        set_header(node, tag, clen + 1);
        adopt_value(node, buf, static_cast<size_t>(clen) + 1);
    } else {
        set_header(node, tag, clen);
        set_value(node, content, static_cast<size_t>(clen));
    }
    // The size counts the whole encoding, header included. The ancestors are checked before
    // linking, so a refused node leaves the tree unchanged. After linking, propagate adds the size
    // to each ancestor's length.
    const int64_t size = static_cast<int64_t>(encoded_size(node));
    if (!ancestors_fit(node, size)) {
        delete_node(node);
        return ASN1_ERR_TOO_LONG;
    }
    if (index < 0)
        append_child(parent, node);
    else
        insert_child(parent, index, node);
    propagate(node, size);
    return ASN1_OK;
}

int TASN1::AddNode(unsigned char tag, long len, unsigned char* data, ...) {
    ZELTO_PATH(data);
    if (!node_) return ASN1_ERR_PATH;
    return addNode(node_, -1, tag, len, data, 0);
}

int TASN1::InsertNode(unsigned char tag, long len, unsigned char* data, ...) {
    ZELTO_PATH(data);
    // There is nothing to insert before at the top of the tree.
    if (!node_ || !node_->parent) return ASN1_ERR_PATH;
    // The new node takes the position of the addressed node and pushes it one place on. With an
    // empty path, node_ is curRoot, and its index in its parent is looked up.
    const int index = npath_ ? path_[npath_ - 1] : child_index(node_->parent, node_);
    return addNode(node_->parent, index, tag, len, data, 0);
}

// The returned value points into the node's own storage. The OID text is made on the first call
// and cached in node->oid, and later calls reuse it.
int TASN1::infoNode(TLVNODE* node, unsigned char* tag, int* count, long* len, unsigned char** value) {
    const uint8_t t = tag_of(node);
    const long clen = static_cast<long>(content_len(node));
    long out_len = clen;
    unsigned char* out_value = nullptr;
    if (!constructed(t)) {
        out_value = node->value;
        if (t == 0x06) {
            if (!node->oid) {
                char text[ASN_OID_TEXT_MAX] = "";
                if (clen) asn_getOID_n(node->value, clen, text, sizeof text);
                const size_t n = std::strlen(text);
                node->oid = new char[n + 1];
                std::memcpy(node->oid, text, n + 1);
            }
            out_value = reinterpret_cast<unsigned char*>(node->oid);
            out_len = static_cast<long>(std::strlen(node->oid));
        } else if (t == 0x02) {
            const unsigned char* v = node->value;
            // Only non-negative values that fit an unsigned int get the host form: one to four
            // octets with the top bit clear, or five octets led by a zero, such as 00 FF FF FF FF.
            // Any other INTEGER is returned as raw content.
            if ((clen >= 1 && clen <= 4 && !(v[0] & 0x80)) || (clen == 5 && v[0] == 0)) {
                // Host form kept right behind the content, in the node's spare octets.
                const unsigned int host = asn_asn2int(node->value, clen, nullptr);
                std::memcpy(node->value + clen, &host, sizeof host);
                out_value = node->value + clen;
                out_len = 4;
            }
        } else if (t == 0x03) {
            // The unused-bits octet is skipped. Content of a single octet gives a null value with
            // length 0.
            out_value = clen > 1 ? node->value + 1 : nullptr;
            out_len = clen > 0 ? clen - 1 : 0;
        }
    }
    if (tag) *tag = t;
    if (count) *count = constructed(t) ? node->count : 0;
    if (len) *len = out_len;
    if (value) *value = out_value;
    return ASN1_OK;
}

int TASN1::InfoNode(unsigned char* tag, int* count, long* len, unsigned char** value, ...) {
    ZELTO_PATH(value);
    if (!node_) return ASN1_ERR_PATH;
    return infoNode(node_, tag, count, len, value);
}

int TASN1::delTree(TLVNODE* node) {
    TLVNODE* parent = node->parent;
    // The roots are moved first, since they may point into the subtree about to be freed.
    rootsLeaving(node, false);
    // The top node cannot be unlinked, so it keeps its tag and becomes empty.
    if (!parent) {
        free_content(node);
        set_header(node, tag_of(node), 0);
        return ASN1_OK;
    }
    // The node's size comes off every ancestor's length before the node is unlinked.
    propagate(node, -static_cast<int64_t>(encoded_size(node)));
    remove_child(parent, child_index(parent, node));
    delete_node(node);
    return ASN1_OK;
}

int TASN1::DelTree(void* unused, ...) {
    ZELTO_PATH(unused);
    if (!node_) return ASN1_ERR_PATH;
    return delTree(node_);
}

int TASN1::SetTeg(int tag, ...) {
    ZELTO_PATH(tag);
    if (!node_) return ASN1_ERR_PATH;
    return setTeg(node_, tag);
}

int TASN1::setRoot(int mode, const int* path, int n) {
    TLVNODE* target = nullptr;
    switch (mode) {
    case 0:
        target = walk(&root, path, n);
        if (!target) return ASN1_ERR_PATH;
        break;
    case 1:
        target = walk(curRoot, path, n);
        if (!target) return ASN1_ERR_ROOT_PATH;
        break;
    case 2: {
        // Only a one-element path gives the number of levels. For example, mode 2 with 3 climbs
        // three parents and stops early at the top. Any other path climbs one level.
        const int levels = n == 1 ? path[0] : 1;
        target = curRoot;
        for (int i = 0; i < levels && target->parent; ++i) target = target->parent;
        break;
    }
    // Any other mode swaps the current and previous roots and ignores the path.
    default: {
        TLVNODE* t = curRoot;
        curRoot = prevRoot;
        prevRoot = t;
        return ASN1_OK;
    }
    }
    // The previous root remembers the old current root, so a later swap can return to it.
    prevRoot = curRoot;
    curRoot = target;
    return ASN1_OK;
}

int TASN1::SetNewRoot(int mode, ...) {
    int path[ASN1_MAX_PATH];
    int n = 0;
    va_list ap;
    va_start(ap, mode);
    const bool ok = collect_path(ap, path, n);
    va_end(ap);
    // A refused path gives the same error code as a failed walk in that mode.
    if (!ok) return mode == 1 ? ASN1_ERR_ROOT_PATH : ASN1_ERR_PATH;
    return setRoot(mode, path, n);
}

int TASN1::SizeTree(long* size, ...) {
    ZELTO_PATH(size);
    if (!node_) return ASN1_ERR_PATH;
    if (size) *size = sizeOf(node_);
    return ASN1_OK;
}

int TASN1::WriteTree(unsigned char* buf, ...) {
    ZELTO_PATH(buf);
    if (!node_) return ASN1_ERR_PATH;
    return writeTree(node_, buf, -1);
}

int TASN1::WriteTreeLen(unsigned char* buf, long size, ...) {
    ZELTO_PATH(size);
    if (!node_) return ASN1_ERR_PATH;
    // A negative size becomes 0, which differs from the -1 that WriteTree passes.
    return writeTree(node_, buf, size < 0 ? 0 : size);
}

int TASN1::ReadTree(unsigned char* buf, ...) {
    ZELTO_PATH(buf);
    if (!node_) return ASN1_ERR_PATH;
    // Without a length from the caller, the bound comes from the element's own header, or from
    // bufSize when that header is indefinite.
    return readTree(node_, buf, legacyBound(buf));
}

int TASN1::ReadTreeLen(const unsigned char* buf, long len, ...) {
    ZELTO_PATH(len);
    if (!node_) return ASN1_ERR_PATH;
    return readTree(node_, buf, len);
}

int TASN1::AddTree(unsigned char* buf, ...) {
    ZELTO_PATH(buf);
    if (!node_) return ASN1_ERR_PATH;
    return addTree(node_, buf, legacyBound(buf));
}

int TASN1::AddTreeLen(const unsigned char* buf, long len, ...) {
    ZELTO_PATH(len);
    if (!node_) return ASN1_ERR_PATH;
    return addTree(node_, buf, len);
}
