// What must hold for any byte string read as an LDAP response by the client's entry,
// reference, extended-response and paged-control readers. The fuzz target calls this, and
// the unit tests replay the committed corpus through it.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ldap_client_codes.h"
#include "net/ldap/messages/ldap_response_parts.h"

namespace zelto::test {

// The nodes of a tree, its root included.
inline long tree_nodes(const TLVNODE* node) {
    long n = 1;
    for (int i = 0; i < node->count; ++i) n += tree_nodes(node->children[i]);
    return n;
}

inline bool ldap_response_properties(const uint8_t* data, size_t size) {
    bool ok = true;
    // The whole input as a paged-results control value.
    int pageSize = -1;
    unsigned char* cookie = nullptr;
    long cookieLen = -1;
    const int prc = zelto::ldap::read_paged_control_value(data, static_cast<long>(size), &pageSize, &cookie, &cookieLen);
    if (prc == 0) {
        ok &= pageSize >= 0 && cookieLen >= 0 && (cookieLen == 0) == (cookie == nullptr);
        // An indefinite length inside is never taken for a (possibly empty) cookie.
        ok &= zelto::ldap::walk_elements(data, static_cast<long>(size), LONG_MAX).definite;
    } else {
        ok &= prc == LDAPC_ERR_RESPONSE_FORMAT && !cookie && cookieLen == 0;
    }
    std::free(cookie);

    // The element count that bounds a response: it stops just past its limit, every element
    // it counts takes two octets at least, and it never counts fewer than the tree then
    // built holds, so the bound holds for the tree.
    const long all = zelto::ldap::walk_elements(data, static_cast<long>(size), LONG_MAX - 1).elements;
    ok &= all >= 0 && all <= static_cast<long>(size / 2);
    ok &= zelto::ldap::walk_elements(data, static_cast<long>(size), 3).elements <= 4;

    TASN1 t(0x30);
    uint8_t* p = const_cast<uint8_t*>(data);
    if (size == 0 || t.CheckTree(p, static_cast<long>(size)) != ASN1_OK ||
        t.ReadTreeLen(p, static_cast<long>(size), ASN1_END) != ASN1_OK)
        return ok;
    ok &= tree_nodes(t.Root()) <= all;

    ATTR* attrs = nullptr;
    int count = -1;
    unsigned char* dn = nullptr;
    long dnLen = -1;
    const int erc = zelto::ldap::read_search_entry(t, &attrs, &count, &dn, &dnLen);
    if (erc == 0) {
        ok &= count >= 0 && (count == 0) == (attrs == nullptr) && dn && dnLen >= 0;
        for (int i = 0; i < count; ++i) {
            ok &= attrs[i].type != nullptr && attrs[i].nvals >= 0;
            for (int j = 0; j < attrs[i].nvals; ++j) ok &= attrs[i].vals[j].len >= 0;
            if (attrs[i].nvals) ok &= attrs[i].vals[attrs[i].nvals].val == nullptr;
        }
        if (attrs) ok &= attrs[count].type == nullptr && attrs[count].vals == nullptr;
    } else {
        ok &= erc == LDAPC_ERR_RESPONSE_FORMAT && !attrs && count == 0;
    }
    zelto::ldap::free_attrs(attrs, count);

    char* uris[16] = {};
    int uriCount = -1;
    const int rrc = zelto::ldap::read_search_reference(t, uris, 16, &uriCount);
    ok &= rrc == 0 || rrc == LDAPC_ERR_RESPONSE_FORMAT;
    ok &= uriCount >= 0 && uriCount <= 16;
    if (rrc == 0)
        for (int i = 0; i < uriCount; ++i) ok &= uris[i] && std::strlen(uris[i]) <= 259;

    char name[LDAP_EXT_NAME_SIZE];
    unsigned char* value = nullptr;
    long valueLen = -1;
    const int xrc = zelto::ldap::read_extended_response(t, name, &value, &valueLen);
    ok &= (xrc == 0 || xrc == LDAPC_ERR_EXTENSION) && std::strlen(name) < LDAP_EXT_NAME_SIZE && valueLen >= 0;
    return ok;
}

}  // namespace zelto::test
