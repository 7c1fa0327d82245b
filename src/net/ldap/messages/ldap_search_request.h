// The search request of the LDAP client: the attribute-list text, the LDAPMessage carrying a
// SearchRequest, and the re-issue of a saved request under a new message id (paged search).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tasn1.h"

namespace zelto::ldap {

// The attribute descriptions of a list text: the pieces between any of ",; ", empty pieces
// dropped. NULL gives none (all user attributes).
std::vector<std::string> split_attributes(const char* attrs);

struct SearchParams {
    const char* base;             // UTF-8; NULL or empty: the root
    int scope;                    // the low 8 bits are sent
    int deref;                    // the low 8 bits are sent
    int sizeLimit;
    int timeLimit;
    bool typesOnly;
    const unsigned char* filter;  // DER of one Filter (TFILTER); NULL: (objectClass=*)
    const char* attrs;            // attribute-list text
};

// Replaces request by LDAPMessage { msgId, SearchRequest }: 0, 231 when the filter is not
// one well-formed definite-length element, or 207 when the message cannot be built whole
// (request is then left empty).
int build_search_request(TASN1& request, uint32_t msgId, const SearchParams& p);

// Replaces request by the saved LDAPMessage der (len bytes) under the new msgId; attrs not
// NULL replaces its attribute list. 231 when der is not a search request message, 207 when
// memory runs out.
int reissue_search_request(TASN1& request, const unsigned char* der, long len, uint32_t msgId, const char* attrs);

}  // namespace zelto::ldap
