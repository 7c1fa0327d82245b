// Parts of LDAP responses the client hands to its callers: the attributes of a search entry
// (ATTR records pointing into the response tree), the URIs of a search reference, the value
// of the simple paged results control (RFC 2696) and the name and value of an extended
// response. Each reads a message tree whose root is the LDAPMessage and element 1 its
// protocolOp, as the client's framing leaves it; failures are client codes.
#pragma once

#include <cstdint>

#include "ldap_attr.h"
#include "ldap_text_sizes.h"
#include "net/ldap/messages/der_writer.h"
#include "tasn1.h"

namespace zelto::ldap {

// One node of a message tree: its tag, child count and primitive value (inside the tree).
struct NodeInfo {
    unsigned char tag = 0;
    int count = 0;
    long len = 0;
    unsigned char* value = nullptr;
};

// The node at a path of child indexes below the message's root (none: the root itself);
// false when there is none.
template <typename... Path>
bool node_at(TASN1& tree, NodeInfo& out, Path... path) {
    return tree.InfoNode(&out.tag, &out.count, &out.len, &out.value, path..., ASN1_END) == ASN1_OK;
}

// Attribute types whose values are text in the local code page on the caller's side and
// UTF-8 on the wire: "cn", "sn", "givenName", "displayName" (compared with letter case).
bool is_local_text_type(const char* type);

// The SearchResultEntry: *dn/*dnLen the objectName (UTF-8, inside the tree), *attrs a new
// array of *count + 1 records (the last zeroed; NULL when the entry has no attributes) whose
// types and values point into the tree. Values of local-text types are converted in place
// from UTF-8 when that makes them shorter (a value holding a zero byte is left as it is).
// 212 for a malformed entry, 207 without memory; on failure *attrs is NULL and *count 0.
int read_search_entry(TASN1& message, ATTR** attrs, int* count, unsigned char** dn, long* dnLen);
// Frees an array made by read_search_entry (not the values, which belong to the tree).
void free_attrs(ATTR* attrs, int count);

// Whether a node holds a URI the client can hand out as text: an OCTET STRING of 1 to 259
// bytes without a zero byte (which would cut the text short, down to nothing).
bool uri_node_sound(const NodeInfo& uri);

// The URIs of a SearchResultReference, each sound as uri_node_sound says (else 212), into
// uris[0..max-1] (further ones are dropped); *count their number.
int read_search_reference(TASN1& message, char** uris, int max, int* count);

// One walk over the headers of an encoding (len octets): constructed elements and those of
// indefinite length are entered, primitive ones skipped over.
struct ElementWalk {
    // Every header met, end-of-contents markers included; the walk stops once more than max
    // were met, or at a header that does not fit.
    long elements = 0;
    // The whole encoding was walked and every element has a definite length that fits in
    // it, the only form LDAP messages use.
    bool definite = false;
};
ElementWalk walk_elements(const unsigned char* der, long len, long max);

// The control value SEQUENCE { INTEGER size, OCTET STRING cookie }.
Der paged_control_value(int size, const unsigned char* cookie, long len);
// Reads a control value: *size, and *cookie a new copy (malloc; NULL when empty) of *len
// bytes. 212 when the value is not of that form (definite lengths only), 207 without memory.
int read_paged_control_value(const unsigned char* value, long len, int* size, unsigned char** cookie, long* cookieLen);

// The optional responseName [10] and responseValue [11] of an ExtendedResponse: name (when
// not NULL, LDAP_EXT_NAME_SIZE bytes) receives the name with a zero byte, *value/*valueLen
// point to the value inside the tree (NULL, 0 when absent). 203 for another element count or
// tag, or a name that does not fit.
int read_extended_response(TASN1& message, char* name, unsigned char** value, long* valueLen);

}  // namespace zelto::ldap
