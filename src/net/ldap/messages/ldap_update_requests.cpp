// Add, modify, delete, compare, extended and abandon requests of the LDAP client.
#include "net/ldap/messages/ldap_update_requests.h"

#include <cstring>
#include <string>

#include "ldap_client_codes.h"
#include "net/ldap/messages/ldap_response_parts.h"
#include "net/ldap/utf8_text.h"

namespace zelto::ldap {
namespace {

constexpr unsigned char kAddRequest = 0x68;
constexpr unsigned char kModifyRequest = 0x66;
constexpr unsigned char kDelRequest = 0x4A;
constexpr unsigned char kCompareRequest = 0x6E;
constexpr unsigned char kExtendedRequest = 0x77;
constexpr unsigned char kAbandonRequest = 0x50;
// Context tags of the ExtendedRequest's requestName and requestValue.
constexpr unsigned char kRequestName = 0x80;
constexpr unsigned char kRequestValue = 0x81;

void put_text(Der& out, const char* s) {
    put_tlv(out, kTagOctetString, reinterpret_cast<const unsigned char*>(s), std::strlen(s));
}

// One value as it goes on the wire.
void put_value(Der& out, const char* type, const ATTR_VAL& v) {
    // Values of other types go out as given, bytes and length unchanged.
    if (!is_local_text_type(type)) {
        put_tlv(out, kTagOctetString, v.val, static_cast<size_t>(v.len));
        return;
    }
    // A local-text value is cut at its first zero byte, then sent as UTF-8; for example "Ann", a
    // zero, then "x" (len 5) goes out as the UTF-8 of "Ann".
    const void* zero = std::memchr(v.val, 0, static_cast<size_t>(v.len));
    const std::string local(reinterpret_cast<const char*>(v.val),
                            zero ? static_cast<const unsigned char*>(zero) - v.val : v.len);
    put_text(out, zelto::net::utf8_text(local.c_str()).c_str());
}

// The checks of the add and modify records: 232, 233 or 0.
int check_records(const ATTR* attrs, int count) {
    // Each record needs a non-empty type, and each of its nvals values a pointer and a positive
    // length; a record with nvals 0 passes with vals NULL.
    for (int i = 0; i < count; ++i) {
        if (!attrs[i].type || !attrs[i].type[0]) return LDAPC_ERR_ATTR_NAME_EMPTY;
        for (int j = 0; j < attrs[i].nvals; ++j)
            if (!attrs[i].vals || !attrs[i].vals[j].val || attrs[i].vals[j].len <= 0) return LDAPC_ERR_ATTR_VALUE_EMPTY;
    }
    return 0;
}

// PartialAttribute { type, vals SET OF value }.
void put_attribute(Der& out, const ATTR& a) {
    // The set is encoded inside the sequence's fill, so a failing value makes the outermost
    // message come back empty instead of leaving out this attribute.
    const Der one = encoded(kTagSequence, [&](Der& c) {
        put_text(c, a.type);
        const Der set = encoded(kTagSet, [&](Der& s) {
            for (int j = 0; j < a.nvals; ++j) put_value(s, a.type, a.vals[j]);
        });
        c.insert(c.end(), set.begin(), set.end());
    });
    out.insert(out.end(), one.begin(), one.end());
}

// LDAPMessage { msgId, the protocolOp fill writes } into the request tree.
template <typename Fill>
int read_message(TASN1& request, uint32_t msgId, unsigned char opTag, Fill fill) {
    // Both the message and the op go through encoded(), so any failure below reaches load_message
    // as an empty message and becomes 207.
    return load_message(request, encoded(kTagSequence, [&](Der& m) {
                            put_integer(m, kTagInteger, msgId);
                            const Der op = encoded(opTag, fill);
                            m.insert(m.end(), op.begin(), op.end());
                        }));
}

bool empty(const char* s) { return !s || !s[0]; }

// The arguments of an add or a modify: 202, 232, 233 or 0.
int check_update(const char* dn, const ATTR* attrs, int count) {
    // The DN is checked first; count 0 with attrs NULL is allowed and gives an empty list.
    if (empty(dn)) return LDAPC_ERR_DN_EMPTY;
    if (count > 0 && !attrs) return LDAPC_ERR_ATTR_NAME_EMPTY;
    return check_records(attrs, count);
}

}  // namespace

int build_add_request(TASN1& request, uint32_t msgId, const char* dn, const ATTR* attrs, int count) {
    // Cleared first, so a rejected argument leaves request empty, as a failed encoding does
    // through load_message.
    request.DelTree(nullptr, ASN1_END);
    if (const int rc = check_update(dn, attrs, count)) return rc;
    return read_message(request, msgId, kAddRequest, [&](Der& c) {
        put_text(c, dn);
        const Der list = encoded(kTagSequence, [&](Der& l) {
            for (int i = 0; i < count; ++i) put_attribute(l, attrs[i]);
        });
        c.insert(c.end(), list.begin(), list.end());
    });
}

int build_modify_request(TASN1& request, uint32_t msgId, const char* dn, const ATTR* attrs, int count) {
    request.DelTree(nullptr, ASN1_END);
    if (const int rc = check_update(dn, attrs, count)) return rc;
    return read_message(request, msgId, kModifyRequest, [&](Der& c) {
        put_text(c, dn);
        const Der changes = encoded(kTagSequence, [&](Der& l) {
            for (int i = 0; i < count; ++i) {
                const Der change = encoded(kTagSequence, [&](Der& one) {
                    // The record's op byte is sent as is, as a one-octet ENUMERATED ahead of the
                    // attribute.
                    put_tlv(one, kTagEnumerated, &attrs[i].op, 1);
                    put_attribute(one, attrs[i]);
                });
                l.insert(l.end(), change.begin(), change.end());
            }
        });
        c.insert(c.end(), changes.begin(), changes.end());
    });
}

// DelRequest is itself the DN as a primitive string under its application tag, so the DN's bytes
// are the whole content with no inner header.
int build_delete_request(TASN1& request, uint32_t msgId, const char* dn) {
    request.DelTree(nullptr, ASN1_END);
    if (empty(dn)) return LDAPC_ERR_DN_EMPTY;
    return read_message(request, msgId, kDelRequest,
                        [&](Der& c) { c.insert(c.end(), dn, dn + std::strlen(dn)); });
}

int build_compare_request(TASN1& request, uint32_t msgId, const char* dn, const char* attr,
                          const unsigned char* value, long len) {
    // Checks run in the order attr, value, DN, so the first failing one decides the code.
    request.DelTree(nullptr, ASN1_END);
    if (empty(attr)) return LDAPC_ERR_ATTR_NAME_EMPTY;
    if (!value || len <= 0) return LDAPC_ERR_ATTR_VALUE_EMPTY;
    if (empty(dn)) return LDAPC_ERR_DN_EMPTY;
    return read_message(request, msgId, kCompareRequest, [&](Der& c) {
        put_text(c, dn);
        const Der ava = encoded(kTagSequence, [&](Der& a) {
            put_text(a, attr);
            put_tlv(a, kTagOctetString, value, static_cast<size_t>(len));
        });
        c.insert(c.end(), ava.begin(), ava.end());
    });
}

int build_extended_request(TASN1& request, uint32_t msgId, const char* oid, const unsigned char* value, long len) {
    request.DelTree(nullptr, ASN1_END);
    if (empty(oid)) return LDAPC_ERR_OID_EMPTY;
    return read_message(request, msgId, kExtendedRequest, [&](Der& c) {
        put_tlv(c, kRequestName, reinterpret_cast<const unsigned char*>(oid), std::strlen(oid));
        // requestValue is left out for a NULL value or len of 0 or less, as start_tls's request
        // uses it.
        if (value && len > 0) put_tlv(c, kRequestValue, value, static_cast<size_t>(len));
    });
}

// AbandonRequest is a primitive INTEGER under its application tag, so put_integer writes it
// directly: 5 is one octet, 0x80000000 needs five (00 80 00 00 00). The bytes come back unloaded,
// for use without a tree.
Der abandon_message(uint32_t msgId, uint32_t abandoned) {
    return encoded(kTagSequence, [&](Der& m) {
        put_integer(m, kTagInteger, msgId);
        put_integer(m, kAbandonRequest, abandoned);
    });
}

// load_message clears request itself, so no separate clearing is needed here.
int build_abandon_request(TASN1& request, uint32_t msgId, uint32_t abandoned) {
    return load_message(request, abandon_message(msgId, abandoned));
}

}  // namespace zelto::ldap
