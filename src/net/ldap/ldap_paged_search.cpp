// The paged search of TLDAPCLIENT (the simple paged results control of RFC 2696): a handle
// per search that keeps the first request and the server's cookie, requesting each next
// page by itself (autoNext) or when the caller asks for more after a page ended.
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/ldap/ldap_call.h"
#include "net/ldap/ldap_client_entries.h"
#include "net/ldap/messages/ldap_response_parts.h"
#include "net/ldap/messages/ldap_search_request.h"
#include "net/ldap/utf8_text.h"
#include "tasn1.h"
#include "tldapclient.h"

namespace {

namespace ldap = zelto::ldap;

constexpr char kPagedResults[] = "1.2.840.113556.1.4.319";

// Automatic paging asks for the next page by itself as long as pages end without an entry or
// a reference. Each such page is an exchange of its own, with its own time-out before the
// first byte, so an honest directory that thinks over each request is served; the run is
// bounded in pages and in time, so a directory that hands out fresh cookies without end
// cannot hold the call: at most kEmptyPagesInARow pages, and no further page once
// kEmptyPagesTimeOuts time-outs have passed since the call began.
constexpr int kEmptyPagesInARow = 64;
constexpr int kEmptyPagesTimeOuts = 3;

// The handle given to the caller as void*.
struct PAGED_SEARCH {
    int state;               // 'G' request sent, 'H' finished, 'I' an entry returned, 'J' page ended
    int pageSize;
    int autoNext;
    unsigned char* cookie;   // of the last page (owned), NULL when none
    long cookieLen;
    unsigned char* searchDer; // the first request without its controls (owned)
    long searchDerLen;
    int pageAnswers;          // entries and references of the current page delivered so far
};

void free_handle(PAGED_SEARCH* h) {
    std::free(h->cookie);
    std::free(h->searchDer);
    std::free(h);
}


}  // namespace

// The paged-results control with size and cookie waits for the next request (slot 23).
static int pages_control_add(TLDAPCLIENT& c, int size, unsigned char* cookie, long len) {
    ldap::Der value = ldap::paged_control_value(size, cookie, len);
    if (value.empty()) return LDAPC_ERR_MEMORY;
    return c.AddControlReqv(const_cast<char*>(kPagedResults), true, value.data(), static_cast<long>(value.size()));
}

// The paged-results control of the last response (slots 24 and 25): 228 when absent.
static int pages_control_get(TLDAPCLIENT& c, int* size, unsigned char** cookie, long* len) {
    *len = 0;
    *cookie = nullptr;
    const int n = c.GetControlCount();
    for (int i = 0; i < n; ++i) {
        char* oid = nullptr;
        bool critical = false;
        unsigned char* value = nullptr;
        long valueLen = 0;
        if (c.GetControlValue(i, &oid, &critical, &value, &valueLen) != 0 || !oid) continue;
        if (std::strcmp(oid, kPagedResults) == 0)
            return ldap::read_paged_control_value(value, valueLen, size, cookie, len);
    }
    return LDAPC_ERR_CONTROL_NOT_FOUND;
}

// The request tree goes out with the paging control of size and cookie (slot 23). A control
// that could not be queued whole is dropped, and one whose request fails goes with it
// (send_request), so a critical paging control never rides on a later request.
int TLDAPCLIENT::send_page_request(int size, unsigned char* cookie, long len) {
    const int rc = pages_control_add(*this, size, cookie, len);
    if (rc != 0) {
        controls->DelTree(nullptr, ASN1_END);
        request->DelTree(nullptr, ASN1_END);
        return rc;
    }
    return send_request(request);
}

int TLDAPCLIENT::SearchPagesStart(void** handle, char* base, int scope, int deref, const char* attrList,
                                  bool typesOnly, unsigned char* filter, int sizeLimit, int timeLimit, int pageSize,
                                  int autoNext) {
    const zelto::ldap::LdapCall call(*this);
    if (handle) *handle = nullptr;
    const std::string b = zelto::net::utf8_text(base);
    const ldap::SearchParams p{b.c_str(), scope, deref, sizeLimit, timeLimit, typesOnly, filter, attrList};
    int rc = ldap::build_search_request(*request, ++msgId, p);
    unsigned char* der = nullptr;
    long derLen = 0;
    if (rc == 0) rc = asn1_to_buff(request, &der, &derLen);
    if (rc == 0) rc = send_page_request(pageSize, nullptr, 0);
    if (rc != 0) {
        std::free(der);
        return rc;
    }
    expectTag = 'e';
    auto* h = static_cast<PAGED_SEARCH*>(std::calloc(1, sizeof(PAGED_SEARCH)));
    if (!h) {
        std::free(der);
        return LDAPC_ERR_MEMORY;
    }
    *h = {'G', pageSize, autoNext, nullptr, 0, der, derLen, 0};
    if (handle)
        *handle = h;
    else
        free_handle(h);
    return 0;
}

int TLDAPCLIENT::SearchPagesNext(void* handle, ATTR** out, int* count, int* finished, const char* attrList) {
    const zelto::ldap::LdapCall call(*this);
    // Pages that bring nothing move bytes but no answer: asked for automatically, their run
    // is bounded (kEmptyPagesInARow, kEmptyPagesTimeOuts).
    const auto emptyPagesTime =
        zelto::net::TransferClock::fixed(static_cast<long>(kEmptyPagesTimeOuts) * zelto::net::seconds_ms(sock->timeOut));
    int emptyPages = 0;
    auto* h = static_cast<PAGED_SEARCH*>(handle);
    if (!h) return LDAPC_ERR_SEARCH_HANDLE;
    if (h->state == 'H') return LDAPC_ERR_SEARCH_FINISHED;
    // The next page, under a new id, with the cookie of the last one.
    auto request_page = [&](const char* list) {
        int rc = ldap::reissue_search_request(*request, h->searchDer, h->searchDerLen, ++msgId, list);
        if (rc == 0) rc = send_page_request(h->pageSize, h->cookie, h->cookieLen);
        if (rc == 0) {
            expectTag = 'e';
            h->state = 'G';
            h->pageAnswers = 0;
        }
        return rc;
    };
    // A bound of the paging was hit: the search ends here and so does the connection, so
    // that nothing of it can be read as the answer to a later request.
    auto refused = [&](int rc) {
        h->state = 'H';
        drop_connection();
        return rc;
    };
    // A failure after which nothing of the search is left to read: its done message came with
    // an error code (or without a usable paged control), or the connection is gone. The
    // handle is then finished, so SearchPagesStop frees it and sends nothing; otherwise a
    // handle in state 'I' could never be freed.
    auto ended = [&](int rc) {
        if (!isConnect()) h->state = 'H';
        return rc;
    };
    if (!h->autoNext && h->state == 'J') {
        if (const int rc = request_page(attrList)) return ended(rc);
    }
    for (;;) {
        int rc = recv_response(entry);
        if (rc == LDAPC_IN_PROGRESS) {
            if ((rc = ldap::take_entry(*this)) != 0) return rc;
            if (out) *out = attrs;
            if (count) *count = attrCount;
            h->state = 'I';
            ++h->pageAnswers;
            return LDAPC_IN_PROGRESS;
        }
        if (rc == LDAPC_REFERENCE) {
            if (const int frc = ldap::take_reference(*this)) return frc;
            if (out) *out = nullptr;
            if (count) *count = 0;
            ++h->pageAnswers;
            return rc;
        }
        if (rc != 0) {
            if (rc == lastResult) h->state = 'H';
            return ended(rc);
        }
        // The page is done: its control carries the cookie of the next one.
        int size = 0;
        unsigned char* cookie = nullptr;
        long len = 0;
        if ((rc = pages_control_get(*this, &size, &cookie, &len)) != 0) {
            h->state = 'H';
            return rc;
        }
        // A page that brought nothing and hands back the cookie it was asked with would be
        // asked for again and again.
        const bool repeated = cookie && h->pageAnswers == 0 && len == h->cookieLen && h->cookie &&
                              std::memcmp(cookie, h->cookie, static_cast<size_t>(len)) == 0;
        if (repeated) {
            std::free(cookie);
            return refused(LDAPC_ERR_RESPONSE_FORMAT);
        }
        std::free(h->cookie);
        h->cookie = cookie;
        h->cookieLen = len;
        if (!cookie) {
            h->state = 'H';
            if (finished) *finished = 1;
            return 0;
        }
        if (!h->autoNext) {
            h->state = 'J';
            if (finished) *finished = 0;
            return 0;
        }
        // A page that starts with its done message is one more page end, not an answer.
        if (h->pageAnswers == 0 && (++emptyPages >= kEmptyPagesInARow || emptyPagesTime.passed()))
            return refused(LDAPC_ERR_SOCK_TIMEOUT);
        if ((rc = request_page(nullptr)) != 0) return ended(rc);
    }
}

int TLDAPCLIENT::SearchPagesStop(void* handle) {
    const zelto::ldap::LdapCall call(*this);
    auto* h = static_cast<PAGED_SEARCH*>(handle);
    if (!h) return LDAPC_ERR_SEARCH_HANDLE;
    if (h->state == 'I') return LDAPC_IN_PROGRESS; // entries of the page are still being read
    // A step that fails returns its code and keeps the handle. When the connection is gone
    // with it, nothing of the search is left to send or read: the handle is finished, so the
    // next stop frees it instead of failing the same way for ever.
    auto failed = [&](int code) {
        if (!isConnect()) h->state = 'H';
        return code;
    };
    int rc = 0;
    if (h->state == 'G') {
        // The page under way is abandoned; its remaining responses are dropped as stale.
        rc = Abandon();
        if (rc != 0) return failed(rc);
    } else if (h->state == 'J') {
        // Page size 0 with the cookie releases the server's state of the search.
        rc = ldap::reissue_search_request(*request, h->searchDer, h->searchDerLen, ++msgId, nullptr);
        if (rc == 0) rc = send_page_request(0, h->cookie, h->cookieLen);
        if (rc != 0) return failed(rc);
        expectTag = 'e';
        rc = recv_response(entry);
    }
    // 'H': the search is over and nothing is left to stop.
    free_handle(h);
    return rc;
}
