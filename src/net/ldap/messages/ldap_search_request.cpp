// SearchRequest messages (RFC 4511, section 4.5.1) built as DER and read into the client's
// request tree.
#include "net/ldap/messages/ldap_search_request.h"

#include <cstring>
#include <stdexcept>

#include "ldap_client_codes.h"
#include "net/ldap/messages/der_writer.h"

namespace zelto::ldap {
namespace {

constexpr unsigned char kSearchRequest = 0x63;
constexpr const char* kSeparators = ",; ";
// A search without a filter matches every entry: (objectClass=*).
constexpr unsigned char kEveryEntry[] = {0x87, 0x0B, 'o', 'b', 'j', 'e', 'c', 't', 'C', 'l', 'a', 's', 's'};

// The length of the Filter element at p, checked to be one well-formed element; 0 when not.
// The caller's filter comes without a length: its own header bounds it.
long filter_length(const unsigned char* p) {
    // The header is read within its first six bytes, the most a header here takes; the whole
    // element, header plus len bytes, is then checked as one tree.
    unsigned char tag = 0;
    long len = 0;
    if (p[1] == 0x80) return 0; // indefinite lengths are not DER
    const int header = asn_getTL(p, &tag, &len, p + 6);
    if (header <= 0 || len < 0) return 0;
    // Example: a 2-byte header with len 20 gives total 22, the number of bytes copied into the
    // request.
    const long total = header + len;
    TASN1 check(kTagSequence);
    return check.CheckTree(const_cast<unsigned char*>(p), total) == ASN1_OK ? total : 0;
}

void put_attribute_list(Der& out, const char* attrs) {
    // A NULL or empty list gives an empty SEQUENCE, asking for all user attributes. Called outside
    // another encoded(), a failure returns an empty list, which reissue turns into 207.
    const Der list = encoded(kTagSequence, [&](Der& c) {
        for (const std::string& a : split_attributes(attrs))
            put_tlv(c, kTagOctetString, reinterpret_cast<const unsigned char*>(a.data()), a.size());
    });
    out.insert(out.end(), list.begin(), list.end());
}

}  // namespace

// Example: "cn, sn;;mail" gives cn, sn, mail; each run of separators leaves empty pieces, which
// are dropped.
std::vector<std::string> split_attributes(const char* attrs) {
    std::vector<std::string> out;
    if (!attrs) return out;
    const char* p = attrs;
    while (*p) {
        const size_t n = std::strcspn(p, kSeparators);
        if (n) out.emplace_back(p, n);
        p += n;
        if (*p) ++p;
    }
    return out;
}

int build_search_request(TASN1& request, uint32_t msgId, const SearchParams& p) {
    const unsigned char* filter = p.filter ? p.filter : kEveryEntry;
    const long filterLen = p.filter ? filter_length(p.filter) : static_cast<long>(sizeof kEveryEntry);
    // A filter_length of 0 means the caller's filter was rejected: 231.
    if (filterLen <= 0) return LDAPC_ERR_REQUEST;
    const Der message = encoded(kTagSequence, [&](Der& m) {
        put_integer(m, kTagInteger, msgId);
        const Der op = encoded(kSearchRequest, [&](Der& c) {
            const char* base = p.base ? p.base : "";
            put_tlv(c, kTagOctetString, reinterpret_cast<const unsigned char*>(base), std::strlen(base));
            // Only the low byte goes out as a one-octet ENUMERATED, so 258 is sent as 2.
            const unsigned char scope = static_cast<unsigned char>(p.scope & 0xFF);
            const unsigned char deref = static_cast<unsigned char>(p.deref & 0xFF);
            put_tlv(c, kTagEnumerated, &scope, 1);
            put_tlv(c, kTagEnumerated, &deref, 1);
            put_integer(c, kTagInteger, p.sizeLimit);
            put_integer(c, kTagInteger, p.timeLimit);
            // DER requires 0xFF for TRUE.
            const unsigned char types = p.typesOnly ? 0xFF : 0x00;
            put_tlv(c, kTagBoolean, &types, 1);
            // The filter goes in as its already encoded bytes, unchanged.
            c.insert(c.end(), filter, filter + filterLen);
            put_attribute_list(c, p.attrs);
        });
        m.insert(m.end(), op.begin(), op.end());
    });
    return load_message(request, message);
}

namespace {

// The body of reissue_search_request; allocations may throw.
int reissue(TASN1& request, const unsigned char* der, long len, uint32_t msgId, const char* attrs) {
    // The saved bytes must read as an LDAPMessage with a SearchRequest of all eight fields as
    // element 1; anything else is 231.
    TASN1 saved(kTagSequence);
    unsigned char tag = 0;
    int count = 0, opCount = 0;
    if (!der || len <= 0 || saved.CheckTree(const_cast<unsigned char*>(der), len) != ASN1_OK ||
        saved.ReadTreeLen(der, len, ASN1_END) != ASN1_OK ||
        saved.InfoNode(&tag, &count, nullptr, nullptr, ASN1_END) != ASN1_OK || tag != kTagSequence || count < 2 ||
        saved.InfoNode(&tag, &opCount, nullptr, nullptr, 1, ASN1_END) != ASN1_OK || tag != kSearchRequest ||
        opCount != 8)
        return LDAPC_ERR_REQUEST;
    // The protocolOp is copied unchanged; only the id and, when asked, the attributes change.
    long opSize = 0;
    // Only element 1 is written back out, so the saved message id and any later elements, such as
    // controls, are left behind.
    saved.SizeTree(&opSize, 1, ASN1_END);
    Der op(static_cast<size_t>(opSize));
    if (saved.WriteTree(op.data(), 1, ASN1_END) != ASN1_OK) return LDAPC_ERR_REQUEST;
    if (attrs) {
        TASN1 search(kSearchRequest);
        Der list;
        put_attribute_list(list, attrs);
        if (list.empty()) return LDAPC_ERR_MEMORY;
        // Element 7, the attribute list, is deleted and the new list added to the op's tree, which
        // is then sized again.
        if (search.ReadTreeLen(op.data(), opSize, ASN1_END) != ASN1_OK || search.DelTree(nullptr, 7, ASN1_END) ||
            search.AddTreeLen(list.data(), static_cast<long>(list.size()), ASN1_END) != ASN1_OK ||
            search.SizeTree(&opSize, ASN1_END) != ASN1_OK)
            return LDAPC_ERR_REQUEST;
        // The buffer is refilled at the new size, since the new list can be longer or shorter than
        // the old one.
        op.assign(static_cast<size_t>(opSize), 0);
        if (search.WriteTree(op.data(), ASN1_END) != ASN1_OK) return LDAPC_ERR_REQUEST;
    }
    const Der message = encoded(kTagSequence, [&](Der& m) {
        put_integer(m, kTagInteger, msgId);
        m.insert(m.end(), op.begin(), op.end());
    });
    return load_message(request, message);
}

}  // namespace

int reissue_search_request(TASN1& request, const unsigned char* der, long len, uint32_t msgId, const char* attrs) {
    // Cleared first, so an early return from reissue leaves request empty.
    request.DelTree(nullptr, ASN1_END);
    try {
        return reissue(request, der, len, msgId, attrs);
    } catch (const std::exception&) {
        // Throws outside encoded(), such as the op buffer's allocation or the tree calls, end here
        // as 207 with request empty.
        request.DelTree(nullptr, ASN1_END);
        return LDAPC_ERR_MEMORY;
    }
}

}  // namespace zelto::ldap
