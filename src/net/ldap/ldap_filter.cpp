// TFILTER: LDAP search filters encoded as DER, node by node.
#include "ldap_filter.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/ldap/messages/der_writer.h"
#include "tasn1.h"

namespace {

using zelto::ldap::Der;
using zelto::ldap::encoded;
using zelto::ldap::kMaxDerContent;
using zelto::ldap::kTagOctetString;
using zelto::ldap::kTagSequence;
using zelto::ldap::put_tlv;

// Largest name or value: room is left for the headers around it.
constexpr unsigned long kMaxValue = kMaxDerContent - 64;

constexpr unsigned char kSubstrings = 0xA4;
constexpr unsigned char kPresent = 0x87;

// Refuses a null name or value, a length of zero or below, and any value longer than kMaxValue, so
// an empty value never makes a node.
bool value_ok(const char* attr, const unsigned char* value, long len) {
    return attr && value && len > 0 && static_cast<unsigned long>(len) <= kMaxValue;
}

}  // namespace

// The queue starts empty; every node handed out by the builders lives in it until the destructor
// runs.
TFILTER::TFILTER() : head(nullptr), tail(nullptr) {}

// Frees each node together with its DER copy, so no pointer returned by this object may be used
// after it is destroyed.
TFILTER::~TFILTER() {
    for (fqueue* q = head; q;) {
        fqueue* next = q->next;
        std::free(q->der);
        std::free(q);
        q = next;
    }
}

// The object must come from new, and it must not be touched after this call.
void TFILTER::Delete() { delete this; }

// A linear walk of the queue, so and_or_not costs the number of children times the length of the
// queue.
bool TFILTER::owns(const fqueue* node) const {
    for (const fqueue* q = head; q; q = q->next)
        if (q == node) return true;
    return false;
}

// Keeps its own copy of the bytes plus a trailing zero, so the caller's buffer can go right after
// the call. On any allocation failure both blocks are freed and nothing is queued.
fqueue* TFILTER::push(unsigned char* der, long len) {
    auto* node = static_cast<fqueue*>(std::calloc(1, sizeof(fqueue)));
    auto* copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(len) + 1));
    if (!node || !copy) {
        std::free(node);
        std::free(copy);
        return nullptr;
    }
    // With a length of zero the source is never read.
    if (len) std::memcpy(copy, der, static_cast<size_t>(len));
    // The extra zero is not counted in len.
    copy[len] = 0;
    node->der = copy;
    node->len = len;
    // Appending at the tail keeps the nodes in the order they were made.
    if (tail)
        tail->next = node;
    else
        head = node;
    tail = node;
    return node;
}

// The children are copied, not moved, and stay queued. For example, two children of 5 and 7 bytes
// become 12 content bytes under the tag. Any bad child makes the call return nullptr with nothing
// added.
fqueue* TFILTER::and_or_not(char tag, fqueue** nodes, int n) {
    if (!nodes || n < 1) return nullptr;
    for (int i = 0; i < n; ++i) {
        const fqueue* node = nodes[i];
        // Only nodes of this object are trusted to hold a whole filter of their length.
        if (!node || !owns(node) || !node->der || node->len < 2) return nullptr;
        TASN1 check(kTagSequence);
        if (check.CheckTree(node->der, node->len) != ASN1_OK) return nullptr;
    }
    // encoded wraps whatever the lambda wrote under the tag; an empty result makes keep return
    // nullptr.
    return keep(encoded(static_cast<unsigned char>(tag), [&](Der& c) {
        for (int i = 0; i < n; ++i) c.insert(c.end(), nodes[i]->der, nodes[i]->der + nodes[i]->len);
    }));
}

fqueue* TFILTER::eq_gr_less(char tag, char* attr, unsigned char* value, long len) {
    if (!value_ok(attr, value, len)) return nullptr;
    return keep(encoded(static_cast<unsigned char>(tag), [&](Der& c) {
        // The name goes without its terminating zero.
        put_tlv(c, kTagOctetString, reinterpret_cast<unsigned char*>(attr), std::strlen(attr));
        put_tlv(c, kTagOctetString, value, static_cast<size_t>(len));
    }));
}

// Builds a substrings filter that holds a single piece, tagged by tag, inside its sequence.
fqueue* TFILTER::sub_str_ifa(char tag, char* attr, unsigned char* value, long len) {
    if (!value_ok(attr, value, len)) return nullptr;
    return keep(encoded(kSubstrings, [&](Der& c) {
        put_tlv(c, kTagOctetString, reinterpret_cast<unsigned char*>(attr), std::strlen(attr));
        const Der one = encoded(kTagSequence, [&](Der& s) {
            put_tlv(s, static_cast<unsigned char>(tag), value, static_cast<size_t>(len));
        });
        c.insert(c.end(), one.begin(), one.end());
    }));
}

fqueue* TFILTER::keep(const std::vector<unsigned char>& der) {
    // An empty vector is taken as a failed encoding; push only copies the bytes, so the cast never
    // leads to a write.
    return der.empty() ? nullptr : push(const_cast<unsigned char*>(der.data()), static_cast<long>(der.size()));
}

fqueue* TFILTER::f_and(fqueue** nodes, int n) { return and_or_not(static_cast<char>(0xA0), nodes, n); }
fqueue* TFILTER::f_or(fqueue** nodes, int n) { return and_or_not(static_cast<char>(0xA1), nodes, n); }
// The single node is passed as an array of one.
fqueue* TFILTER::f_not(fqueue* node) { return and_or_not(static_cast<char>(0xA2), &node, 1); }

fqueue* TFILTER::f_Present(char* attr) {
    if (!attr) return nullptr;
    // The length in the form its size needs: names over 127 bytes take the long form.
    return keep(encoded(kPresent, [&](Der& c) {
        // The name is the whole content, with no octet-string wrapper, so an empty name still
        // makes a node.
        c.insert(c.end(), attr, attr + std::strlen(attr));
    }));
}

fqueue* TFILTER::f_Equal(char* attr, unsigned char* value, long len) {
    return eq_gr_less(static_cast<char>(0xA3), attr, value, len);
}
fqueue* TFILTER::f_GreatOrEqual(char* attr, unsigned char* value, long len) {
    return eq_gr_less(static_cast<char>(0xA5), attr, value, len);
}
fqueue* TFILTER::f_LessOrEqual(char* attr, unsigned char* value, long len) {
    return eq_gr_less(static_cast<char>(0xA6), attr, value, len);
}
fqueue* TFILTER::f_SubStrInit(char* attr, unsigned char* value, long len) {
    return sub_str_ifa(static_cast<char>(0x80), attr, value, len);
}
fqueue* TFILTER::f_SubStrAny(char* attr, unsigned char* value, long len) {
    return sub_str_ifa(static_cast<char>(0x81), attr, value, len);
}
fqueue* TFILTER::f_SubStrFin(char* attr, unsigned char* value, long len) {
    return sub_str_ifa(static_cast<char>(0x82), attr, value, len);
}
