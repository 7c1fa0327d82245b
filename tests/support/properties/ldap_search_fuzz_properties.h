// What must hold when any byte string comes back from the server as the answers to the LDAP
// client's searches: read entry by entry (SearchNext), page by page in both paging modes
// (SearchPagesNext) or as the subschema entry (LoadSchema, then ParseSchema). The fuzz target
// calls this, and the unit tests replay the committed corpus through it.
//
// Input: one mode byte, then the answers to the client's requests in turn, separated by
// kLdapSearchSeparator. The client's first request has message id 2 (NoBind takes 1), each
// further request the next id. A scripted responder on loopback sends the answers and closes
// the connection after the last one, or when the client sends nothing for a moment (it waits
// for the rest of a cut-off answer).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ldap_client_codes.h"
#include "support/peers/ldap_responder.h"
#include "support/properties/ldap_schema_fuzz_properties.h"
#include "tldapclient.h"

namespace zelto::test {

constexpr char kLdapSearchSeparator[] = "\xA5Z\xA5Z";

enum LdapSearchMode { kSearchEntries = 0, kPagesOnRequest = 1, kPagesAutomatic = 2, kSchemaEntry = 3 };

// One responder for the whole process: a fuzz run makes many connections.
inline LdapResponder& ldap_search_peer() {
    static LdapResponder* peer = new LdapResponder({}, true, 20);
    return *peer;
}

inline std::vector<LdapReply> ldap_search_answers(const uint8_t* data, size_t size) {
    std::vector<LdapReply> script;
    const uint8_t* sep = reinterpret_cast<const uint8_t*>(kLdapSearchSeparator);
    const size_t sepLen = sizeof kLdapSearchSeparator - 1;
    const uint8_t* end = data + size;
    for (const uint8_t* at = data;;) {
        const uint8_t* next = std::search(at, end, sep, sep + sepLen);
        script.push_back(reply_bytes(Bytes(at, next)));
        if (next == end) break;
        at = next + sepLen;
    }
    return script;
}

inline bool ldap_entry_sound(const ATTR* attrs, int count) {
    if (count < 0 || (count > 0 && !attrs)) return false;
    for (int i = 0; i < count; ++i) {
        if (!attrs[i].type || attrs[i].nvals < 0 || (attrs[i].nvals > 0 && !attrs[i].vals)) return false;
        for (int j = 0; j < attrs[i].nvals; ++j)
            if (attrs[i].vals[j].len < 0 || (attrs[i].vals[j].len > 0 && !attrs[i].vals[j].val)) return false;
    }
    return true;
}

// The URIs of the last reference or referral: 0 to 16 texts of at most 259 bytes.
inline bool ldap_referrals_sound(TLDAPCLIENT& c) {
    const int n = c.GetReferralCount();
    if (n < 0 || n > 16 || c.GetReferralURL(n) || c.GetReferralURL(-1)) return false;
    for (int i = 0; i < n; ++i) {
        const char* uri = c.GetReferralURL(i);
        if (!uri || std::strlen(uri) < 1 || std::strlen(uri) > 259) return false;
    }
    return true;
}

// A code a search may end with: an LDAP result (one octet) or one of the client's own.
inline bool ldap_end_code(int rc) { return rc >= 0 && rc <= 314; }

inline bool ldap_search_properties(const uint8_t* data, size_t size) {
    if (size == 0) return true;
    const int mode = data[0] % 4;
    LdapResponder& peer = ldap_search_peer();
    peer.reset(ldap_search_answers(data + 1, size - 1));
    TLDAPCLIENT client;
    client.SetTimeOut(2);
    const std::string url = "ldap://127.0.0.1:" + std::to_string(peer.port());
    if (client.NoBind(const_cast<char*>(url.c_str())) != 0) return false;
    // Every entry or reference takes a few bytes of the input; more steps than bytes means the
    // client went round without reading.
    const size_t steps = size + 8;
    ATTR* attrs = nullptr;
    int count = 0;
    bool ok = true;

    if (mode == kSearchEntries) {
        if (client.SearchStart(const_cast<char*>("o=X"), 2, 0, "cn", false, nullptr, 0, 0) != 0) return false;
        int rc = LDAPC_IN_PROGRESS;
        size_t n = 0;
        for (; n < steps && (rc == LDAPC_IN_PROGRESS || rc == LDAPC_REFERENCE); ++n) {
            attrs = nullptr;
            count = -1;
            rc = client.SearchNext(&attrs, &count);
            if (rc == LDAPC_IN_PROGRESS) ok &= ldap_entry_sound(attrs, count);
            if (rc == LDAPC_REFERENCE) ok &= !attrs && count == 0 && ldap_referrals_sound(client);
        }
        ok &= n < steps && ldap_end_code(rc);
        if (rc == LDAPC_SERVER_REFERRAL) ok &= ldap_referrals_sound(client);
    } else if (mode == kPagesOnRequest || mode == kPagesAutomatic) {
        const int autoNext = mode == kPagesAutomatic;
        void* h = nullptr;
        if (client.SearchPagesStart(&h, const_cast<char*>("o=X"), 2, 0, "cn", false, nullptr, 0, 0, 3, autoNext) != 0)
            return false;
        int rc = LDAPC_IN_PROGRESS;
        size_t n = 0;
        for (; n < steps; ++n) {
            int finished = -1;
            rc = client.SearchPagesNext(h, &attrs, &count, &finished, nullptr);
            if (rc == LDAPC_IN_PROGRESS) {
                ok &= ldap_entry_sound(attrs, count);
            } else if (rc == LDAPC_REFERENCE) {
                ok &= !attrs && count == 0 && ldap_referrals_sound(client);
            } else if (rc == 0) {
                // Automatic paging reports only the end of the search.
                ok &= finished == 1 || (finished == 0 && !autoNext);
                if (finished == 1) {
                    ok &= client.SearchPagesNext(h, &attrs, &count, &finished, nullptr) == LDAPC_ERR_SEARCH_FINISHED;
                    break;
                }
            } else {
                ok &= ldap_end_code(rc);
                break;
            }
        }
        ok &= n < steps;
        // Whatever happened, the handle can be let go: at once, or after the rest of the
        // page has been read.
        int stop = client.SearchPagesStop(h);
        for (size_t i = 0; i < steps && stop == LDAPC_IN_PROGRESS; ++i) {
            int finished = -1;
            client.SearchPagesNext(h, &attrs, &count, &finished, nullptr);
            stop = client.SearchPagesStop(h);
        }
        ok &= stop != LDAPC_IN_PROGRESS;
        // A stop whose request could not go out keeps the handle; with the connection gone the
        // handle is finished, and the next stop frees it without sending.
        if (stop == LDAPC_ERR_SOCK_SEND) ok &= !client.isConnect() && client.SearchPagesStop(h) == 0;
    } else {
        if (client.LoadSchema() == 0) {
            SCHEMA_STRUCT* out = nullptr;
            int code = -1;
            char* pos = nullptr;
            switch (client.ParseSchema(&out, &code, &pos)) {
            case 0:
                ok &= out && code == 0 && !pos && lists_complete(out);
                break;
            case LDAPC_ERR_SCHEMA_PARSE:
                ok &= !out && code != 0 && pos;
                break;
            case LDAPC_ERR_SCHEMA_FORMAT:
            case LDAPC_ERR_RESPONSE_FORMAT:
                ok &= !out && !pos;
                break;
            default:
                ok = false;
            }
        }
    }
    client.UnBind();
    return ok;
}

}  // namespace zelto::test
