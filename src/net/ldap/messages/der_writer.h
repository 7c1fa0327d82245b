// A small DER writer for the LDAP messages the client builds: headers in minimal form,
// whole elements, and minimal INTEGER contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "ldap_client_codes.h"
#include "tasn1.h"

namespace zelto::ldap {

using Der = std::vector<unsigned char>;

// Universal tags of the LDAP messages.
constexpr unsigned char kTagBoolean = 0x01;
constexpr unsigned char kTagInteger = 0x02;
constexpr unsigned char kTagOctetString = 0x04;
constexpr unsigned char kTagEnumerated = 0x0A;
constexpr unsigned char kTagSequence = 0x30;
constexpr unsigned char kTagSet = 0x31;

// Largest content a four-octet definite length can carry.
constexpr size_t kMaxDerContent = 0xFFFFFFFFu;

inline void put_header(Der& out, unsigned char tag, size_t len) {
    unsigned char h[6];
    const int n = asn_setTL(tag, static_cast<unsigned long>(len), h);
    out.insert(out.end(), h, h + n);
}

inline void put_tlv(Der& out, unsigned char tag, const unsigned char* data, size_t len) {
    put_header(out, tag, len);
    if (len) out.insert(out.end(), data, data + len);
}

// INTEGER (or ENUMERATED) content of v in the fewest two's-complement octets.
inline void put_integer(Der& out, unsigned char tag, int64_t v) {
    unsigned char b[9];
    int n = 0;
    for (int i = 7; i >= 0; --i) b[n++] = static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i));
    int start = 0;
    while (start < 7 && ((b[start] == 0x00 && !(b[start + 1] & 0x80)) || (b[start] == 0xFF && (b[start + 1] & 0x80))))
        ++start;
    put_tlv(out, tag, b + start, static_cast<size_t>(n - start));
}

// How many encoded() calls are running on this thread, the outermost one included.
inline thread_local int encodeDepth = 0;

// One element whose content fill writes; empty when the content is too long for a
// definite length or memory runs out. An element encoded inside another one's fill never
// comes back empty: its failure fails the outermost element, so no message goes out with a
// part left out.
template <typename Fill>
Der encoded(unsigned char tag, Fill fill) {
    struct Depth {
        Depth() { ++encodeDepth; }
        ~Depth() { --encodeDepth; }
    } depth;
    const bool outermost = encodeDepth == 1;
    try {
        Der content;
        fill(content);
        if (content.size() > kMaxDerContent) throw std::length_error("DER content too long");
        Der out;
        out.reserve(content.size() + 6);
        put_header(out, tag, content.size());
        out.insert(out.end(), content.begin(), content.end());
        return out;
    } catch (const std::exception&) {
        if (!outermost) throw;
        return {};
    }
}

// The request tree becomes the given message. A message that could not be encoded whole
// (empty) or read leaves the tree empty, so nothing of it is sent: 207.
inline int load_message(TASN1& request, const Der& message) {
    request.DelTree(nullptr, ASN1_END);
    if (message.empty() ||
        request.ReadTreeLen(message.data(), static_cast<long>(message.size()), ASN1_END) != ASN1_OK) {
        request.DelTree(nullptr, ASN1_END);
        return LDAPC_ERR_MEMORY;
    }
    return 0;
}

}  // namespace zelto::ldap
