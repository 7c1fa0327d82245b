// The LDAP client's requests other than search (RFC 4511): add, modify, delete, compare,
// extended and abandon, each as an LDAPMessage read into the client's request tree. DNs are
// UTF-8 (the client converts them first); values of the local-text types (cn, sn, givenName,
// displayName) are sent as the UTF-8 form of their text, read up to a zero byte and never
// past their length; other values go as their bytes.
#pragma once

#include <cstdint>

#include "ldap_attr.h"
#include "net/ldap/messages/der_writer.h"
#include "tasn1.h"

namespace zelto::ldap {

// 202 an empty DN, 232 a record without a type, 233 a value NULL or of length 0; on these
// request is left empty.
int build_add_request(TASN1& request, uint32_t msgId, const char* dn, const ATTR* attrs, int count);
// Each record is one change: its op (0 add, 1 delete, 2 replace) and its values (none: an
// empty SET). The same codes.
int build_modify_request(TASN1& request, uint32_t msgId, const char* dn, const ATTR* attrs, int count);
// 202 an empty DN.
int build_delete_request(TASN1& request, uint32_t msgId, const char* dn);
// 232 no attribute, 233 no value, 202 no DN (tested in this order); the attribute and the
// value go unchanged.
int build_compare_request(TASN1& request, uint32_t msgId, const char* dn, const char* attr,
                          const unsigned char* value, long len);
// 208 no OID; the value goes only when it is not NULL and len is not 0.
int build_extended_request(TASN1& request, uint32_t msgId, const char* oid, const unsigned char* value, long len);
// AbandonRequest of the request abandoned, sent under msgId (no answer comes).
Der abandon_message(uint32_t msgId, uint32_t abandoned);
// The same message as the request tree.
int build_abandon_request(TASN1& request, uint32_t msgId, uint32_t abandoned);

}  // namespace zelto::ldap
