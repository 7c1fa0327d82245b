// The entry operations of TLDAPCLIENT: one-entry read, search with entry-by-entry reading,
// add, delete, modify and compare. Requests are built by the message builders of
// net/ldap/messages (ldap_search_request.h, ldap_update_requests.h), answers read by the
// client's framing and net/ldap/messages/ldap_response_parts.h.
#include <cstdlib>
#include <cstring>
#include <string>

#include "codepage.h"
#include "net/ldap/ldap_call.h"
#include "net/ldap/ldap_client_entries.h"
#include "net/ldap/messages/ldap_response_parts.h"
#include "net/ldap/messages/ldap_search_request.h"
#include "net/ldap/messages/ldap_update_requests.h"
#include "net/ldap/utf8_search_base.h"
#include "net/ldap/utf8_text.h"
#include "tasn1.h"
#include "tldapclient.h"

namespace ldap = zelto::ldap;

namespace {

// lastDn = the DN (UTF-8, len bytes) in the local code page; 207 when it cannot grow.
int set_last_dn(TLDAPCLIENT& c, const unsigned char* dn, long len) {
    if (len + 1 > c.lastDnSize) {
        auto* grown = static_cast<char*>(std::realloc(c.lastDn, static_cast<size_t>(len) + 1));
        if (!grown) return LDAPC_ERR_MEMORY;
        c.lastDn = grown;
        c.lastDnSize = static_cast<int>(len) + 1;
    }
    std::string text(reinterpret_cast<const char*>(dn), static_cast<size_t>(len));
    // UTF-8 never grows when converted to the local code page.
    utf2str(text.c_str(), c.lastDn);
    return 0;
}

}  // namespace

int ldap::take_entry(TLDAPCLIENT& c) {
    ldap::free_attrs(c.attrs, c.attrCount);
    c.attrs = nullptr;
    c.attrCount = 0;
    unsigned char* dn = nullptr;
    long dnLen = 0;
    if (const int rc = ldap::read_search_entry(*c.entry, &c.attrs, &c.attrCount, &dn, &dnLen)) return rc;
    return set_last_dn(c, dn, dnLen);
}

int ldap::take_reference(TLDAPCLIENT& c) {
    return ldap::read_search_reference(*c.entry, c.referrals, LDAPC_MAX_REFERRALS, &c.referralCount);
}

using ldap::take_entry;
using zelto::net::utf8_text;

int TLDAPCLIENT::Read(char* dn, const char* attrList, bool typesOnly, unsigned char* filter, ATTR** out, int* count) {
    const zelto::ldap::LdapCall call(*this);
    const std::string base = utf8_text(dn);
    const ldap::SearchParams p{base.c_str(), 0, 0, 0, 0, typesOnly, filter, attrList};
    int rc = ldap::build_search_request(*request, ++msgId, p);
    if (rc == 0) rc = send_request(request);
    if (rc != 0) return rc;
    expectTag = 'e';
    rc = recv_response(entry);
    if (rc == 0) return 32; // the search found no entry: no such object
    if (rc != LDAPC_IN_PROGRESS) return rc;
    if ((rc = take_entry(*this)) != 0) return rc;
    rc = recv_response(result);
    if (rc == LDAPC_IN_PROGRESS || rc == LDAPC_REFERENCE) {
        // More than one answer: a second entry gives -1, a reference its URIs and 210, as
        // SearchNext would. The rest of the search is abandoned, and responses already under
        // way are dropped by the next request's framing as stale.
        const int taken = rc == LDAPC_REFERENCE
                              ? ldap::read_search_reference(*result, referrals, LDAPC_MAX_REFERRALS, &referralCount)
                              : 0;
        Abandon();
        return taken ? taken : rc;
    }
    if (rc != 0) return rc;
    if (out) *out = attrs;
    if (count) *count = attrCount;
    return 0;
}

int TLDAPCLIENT::SearchStart(char* base, int scope, int deref, const char* attrList, bool typesOnly,
                             unsigned char* filter, int sizeLimit, int timeLimit) {
    const zelto::ldap::LdapCall call(*this);
    const std::string b = ldap::search_base_is_utf8(*this) ? std::string(base ? base : "") : utf8_text(base);
    const ldap::SearchParams p{b.c_str(), scope, deref, sizeLimit, timeLimit, typesOnly, filter, attrList};
    int rc = ldap::build_search_request(*request, ++msgId, p);
    if (rc == 0) rc = send_request(request);
    if (rc != 0) return rc;
    expectTag = 'e';
    return 0;
}

int TLDAPCLIENT::SearchNext(ATTR** out, int* count) {
    const zelto::ldap::LdapCall call(*this);
    int rc = recv_response(entry);
    if (rc == LDAPC_IN_PROGRESS) {
        if (const int erc = take_entry(*this)) return erc;
        if (out) *out = attrs;
        if (count) *count = attrCount;
        return rc;
    }
    if (rc == LDAPC_REFERENCE) {
        if (const int frc = ldap::take_reference(*this)) return frc;
        if (out) *out = nullptr;
        if (count) *count = 0;
    }
    return rc;
}

int TLDAPCLIENT::Add(char* dn, ATTR* records, int count) {
    const zelto::ldap::LdapCall call(*this);
    if (!dn || !*dn) return LDAPC_ERR_DN_EMPTY;
    ++msgId;
    int rc = ldap::build_add_request(*request, msgId, utf8_text(dn).c_str(), records, count);
    if (rc != 0) {
        --msgId; // nothing was sent: the id is given back
        return rc;
    }
    if ((rc = send_request(request)) != 0) return rc;
    expectTag = 'i';
    return recv_response(result);
}

int TLDAPCLIENT::Modify(char* dn, ATTR* records, int count) {
    const zelto::ldap::LdapCall call(*this);
    if (!dn || !*dn) return LDAPC_ERR_DN_EMPTY;
    ++msgId;
    int rc = ldap::build_modify_request(*request, msgId, utf8_text(dn).c_str(), records, count);
    if (rc != 0) {
        --msgId;
        return rc;
    }
    if ((rc = send_request(request)) != 0) return rc;
    expectTag = 'g';
    return recv_response(result);
}

int TLDAPCLIENT::Del(char* dn) {
    const zelto::ldap::LdapCall call(*this);
    if (!dn || !*dn) return LDAPC_ERR_DN_EMPTY;
    int rc = ldap::build_delete_request(*request, ++msgId, utf8_text(dn).c_str());
    if (rc == 0) rc = send_request(request);
    if (rc != 0) return rc;
    expectTag = 'k';
    return recv_response(result);
}

int TLDAPCLIENT::Compare(char* dn, char* attr, unsigned char* value, long len) {
    const zelto::ldap::LdapCall call(*this);
    if (!attr || !*attr) return LDAPC_ERR_ATTR_NAME_EMPTY;
    if (!value || len <= 0) return LDAPC_ERR_ATTR_VALUE_EMPTY;
    if (!dn || !*dn) return LDAPC_ERR_DN_EMPTY;
    int rc = ldap::build_compare_request(*request, ++msgId, utf8_text(dn).c_str(), attr, value, len);
    if (rc == 0) rc = send_request(request);
    if (rc != 0) return rc;
    expectTag = 'o';
    return recv_response(result);
}
