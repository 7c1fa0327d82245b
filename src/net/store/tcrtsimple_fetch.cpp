// The certificate fetch of the store client: the cache, the directory search with its
// choice among the entries, and the node-store fallback.
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "codepage.h"
#include "crt_verify.h"
#include "dn_norm.h"
#include "ldap_attr.h"
#include "ldap_filter.h"
#include "net/ldap/ldap_call.h"
#include "net/ldap/utf8_search_base.h"
#include "net/ldap/utf8_text.h"
#include "net/store/cert_cache_wait.h"
#include "net/store/tcrtsimple_link.h"
#include "pki/subject/subject_match.h"
#include "pki/subject/subject_text.h"
#include "tcrtsimple.h"
#include "textutil.h"
#include "time_text.h"
#include "vnodes.h"

using namespace zelto::store;

namespace {

constexpr int kCacheMiss = -1;
constexpr long kDay = 86400;
// A certificate node larger than this is not a certificate: refused before it is read.
constexpr unsigned long kMaxCertificateNode = VN_CERT_NODE_MAX;

// Frees a filter builder through its deleting slot.
struct FilterDeleter {
    void operator()(TFILTER* f) const { f->Delete(); }
};
using FilterPtr = std::unique_ptr<TFILTER, FilterDeleter>;

bool same_bytes(const void* a, long aLen, const void* b, long bLen) {
    return a && b && aLen == bLen && memcmp(a, b, static_cast<size_t>(aLen)) == 0;
}

// The normal form of a DN ("C=..;O=..;CN=.."), whichever separators it was written with; the
// DN as given when it has no C and O.
std::string normal_dn(const char* dn) {
    std::string norm(dn);
    if (dn2norm(&norm[0]) == 0) norm.resize(strlen(norm.c_str()));
    return norm;
}

// The caller's DN as the directory reads it: strict UTF-8 as it stands, whatever code page its
// values would fit; any other text is 8-bit text of the local code page, as the subject
// comparison reads it.
std::string dn_as_utf8(const char* dn) {
    return zelto::pki::is_strict_utf8(dn) ? std::string(dn) : zelto::net::utf8_text(dn);
}

}  // namespace

int TCRTSIMPLE::cacheHit(int verify, const char* dn, int mode, unsigned char* key, long keyLen) {
    if (!keyslist) return kCacheMiss;
    const zelto::cert_cache::LockWaitScope wait(zelto::cert_cache::bypass_wait(certClient->GetTimeOut()));
    int rc;
    switch (mode) {
        case CRTS_BY_CN:
            rc = keyslist->getNodeByCN(reinterpret_cast<const char*>(key), &cacheRecord);
            break;
        case CRTS_BY_KEY_OID:
            rc = keyslist->getNodeByOID(const_cast<char*>(dn ? dn : ""), reinterpret_cast<char*>(key), &cacheRecord);
            break;
        case CRTS_BY_SERIAL:
            rc = keyslist->getNodeBySN(key, static_cast<int>(keyLen), &cacheRecord);
            break;
        default:
            return kCacheMiss;
    }
    if (rc != CERT_CACHE_OK) return kCacheMiss;
    // Anybody who may write the cache may have planted the record, under any serial, DN, key
    // OID or CN: its certificate is used only when it answers the question as a directory
    // entry must, and, when verification is asked, passes it. Any other record is a miss.
    if (load_Certificate(cacheRecord.cert, cacheRecord.certLen) != CRTS_OK) return kCacheMiss;
    if (!keyMatches(mode, cacheRecord.cert, cacheRecord.certLen, key, keyLen) ||
        ofAnotherSubject(mode, dn, cacheRecord.cert, cacheRecord.certLen))
        return kCacheMiss;
    if (verify && cert_vrf->Verify(cacheRecord.cert, cacheRecord.certLen) != 0) return kCacheMiss;
    return setResult(cacheRecord.cert, cacheRecord.certLen);
}

int TCRTSIMPLE::ensureBound() {
    if (bound && liveAsAsked()) return CRTS_OK;
    bound = false;
    if (proxyRefused) return CRTS_ERR_CONNECT;  // no connection around the proxy the caller named
    const int rc = bind_store(certClient, storeURL, tlsAsked);
    if (rc == CRTS_OK) bound = boundOnce = true;
    return rc;
}

// Sends the search and reads at most ten entries. The base is UTF-8 and goes out as it
// stands. A search the directory ended without answering it (a connection it closed while
// idle, a notice of disconnection) is sent once more after a new bind. Returns the last
// SearchNext answer, the SearchStart answer when the search was not sent, or 2 when the
// directory could not be reached again; outcome tells which.
int TCRTSIMPLE::searchEntries(const char* base, int scope, const unsigned char* filter,
                              std::vector<CCharBuffer>& candidates, SearchOutcome* outcome) {
    if (proxyRefused) {
        outcome->unreachable = true;
        return CRTS_ERR_CONNECT;
    }
    unsigned char* f = const_cast<unsigned char*>(filter);
    const auto attempt = [&](bool* answered) {
        const int sent = zelto::ldap::search_start_utf8(*certClient, base, scope, 0, "userCertificate", false, f, 0, 0);
        outcome->sent = sent == 0;
        return outcome->sent ? readEntries(candidates, outcome, answered) : sent;
    };
    int rc = 0;
    const Reach reach = send_resending_once(*certClient, storeURL, tlsAsked, attempt, &rc);
    if (reach == Reach::Answered) return rc;
    bound = false;
    outcome->unreachable = true;
    return CRTS_ERR_CONNECT;
}

// Reads the entries of the search sent, at most ten; *answered is set by the first response.
int TCRTSIMPLE::readEntries(std::vector<CCharBuffer>& candidates, SearchOutcome* outcome, bool* answered) {
    int entries = 0;
    int rc;
    for (;;) {
        ATTR* attrs = nullptr;
        int count = 0;
        rc = certClient->SearchNext(&attrs, &count);
        if (rc != LDAPC_IN_PROGRESS || entries == CRTS_MAX_ENTRIES) break;
        *answered = true;
        ++entries;
        if (!attrs || count <= 0) continue;
        if (!attrs[0].vals) continue;
        outcome->withAttrs = true;
        for (int i = 0; i < attrs[0].nvals; ++i) {
            const ATTR_VAL& v = attrs[0].vals[i];
            if (v.len < 0) continue;
            CCharBuffer buf(static_cast<unsigned>(v.len));
            if (!buf.data) continue;
            if (v.len) memcpy(buf.data, v.val, static_cast<size_t>(v.len));
            candidates.push_back(std::move(buf));
        }
    }
    if (rc == LDAPC_IN_PROGRESS || rc == LDAPC_REFERENCE) {
        // Stopped before the end: the rest of the search must not reach the next request.
        certClient->Abandon();
        certClient->UnBind();
        bound = false;
    }
    return rc;
}

int TCRTSIMPLE::getDataFromLdap2(const char* base, const unsigned char* filter,
                                 std::vector<CCharBuffer>& candidates) {
    SearchOutcome outcome;
    const std::string utf8 = zelto::net::utf8_text(base);
    return searchEntries(base ? utf8.c_str() : nullptr, 2, filter, candidates, &outcome);
}

// A fetch by key OID or serial for a DN takes only a certificate issued to that DN, as the
// cache does: an entry may hold a certificate of another subject. The certificate's subject
// is read from its own Name, never from printed text.
bool TCRTSIMPLE::ofAnotherSubject(int mode, const char* dn, const unsigned char* cert, long certLen) const {
    if ((mode != CRTS_BY_KEY_OID && mode != CRTS_BY_SERIAL) || !dn || !*dn) return false;
    return certLen <= 0 || zelto::pki::compare_cert_subject(cert, static_cast<size_t>(certLen), dn) != 0;
}

// The parsed certificate carries the key of the fetch: the serial (same bytes), the key OID
// (same text) or the whole CN of its subject (same text, from its Name).
bool TCRTSIMPLE::keyMatches(int mode, const unsigned char* cert, long certLen, const unsigned char* key,
                            long keyLen) const {
    switch (mode) {
        case CRTS_BY_SERIAL:
            return same_bytes(serial, serialLen, key, keyLen);
        case CRTS_BY_KEY_OID:
            return keyOid && same_bytes(keyOid, static_cast<long>(strlen(keyOid)), key, keyLen);
        case CRTS_BY_CN: {
            const std::string cn(reinterpret_cast<const char*>(key), static_cast<size_t>(keyLen));
            return certLen > 0 && cn.find('\0') == std::string::npos &&
                   zelto::pki::cert_cn_is(cert, static_cast<size_t>(certLen), cn.c_str());
        }
        default:
            return false;
    }
}

int TCRTSIMPLE::choose(int mode, const char* dn, const unsigned char* key, long keyLen,
                       std::vector<CCharBuffer>& candidates, const CCharBuffer** chosen) {
    const long now = lt2gm(time(nullptr));
    const long dayAgo = now - kDay;
    const CCharBuffer *found = nullptr, *possible = nullptr;
    bool expired = false, foreign = false;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const CCharBuffer& c = candidates[i];
        if (load_Certificate(c.data, c.size) != CRTS_OK) return CRTS_ERR_LOAD;
        if (!keyMatches(mode, c.data, c.size, key, keyLen)) continue;
        if (mode == CRTS_BY_CN) {
            if (notBefore < dayAgo)
                found = &c;
            else if (i + 1 == candidates.size() && !found)
                found = &c;
            else
                possible = &c;
            continue;
        }
        if (ofAnotherSubject(mode, dn, c.data, c.size)) {
            foreign = true;
        } else if (mode == CRTS_BY_SERIAL) {
            found = &c;
        } else if (now < notBefore || notAfter < now) {
            expired = true;
        } else if (notBefore < dayAgo) {
            found = &c;
        } else {
            possible = &c;
        }
    }
    *chosen = found ? found : possible;
    if (*chosen) return CRTS_OK;
    return expired ? CRTS_ERR_VALIDITY : foreign ? CRTS_ERR_DN_NOT_EQUAL : CRTS_ERR_NOT_FOUND;
}

int TCRTSIMPLE::getCertificate(int verify, const char* dn, int mode, unsigned char* key, long keyLen,
                               unsigned char** out, long* len) {
    const bool own = myDn && dn && compare_dn(dn, myDn) == 0;
    freeResult();
    // A key OID is shared by every party's certificate: only the DN says whose is asked for.
    // Without one a search of the whole directory would answer with anybody's; refused as
    // the node store refuses it.
    if (mode == CRTS_BY_KEY_OID && (!dn || !*dn)) return CRTS_ERR_CATALOGUE;
    // Nothing can match a missing key.
    if (!key || keyLen <= 0) return CRTS_ERR_NOT_FOUND;

    int rc = cacheHit(verify, dn, mode, key, keyLen);
    if (rc == CRTS_OK) return handOut(out, len);
    if (rc != kCacheMiss) {
        freeResult();
        return rc;
    }

    // The directory's part of the fetch (binds, search, reading) is one transfer.
    const zelto::ldap::LdapCall call(*certClient);
    if ((rc = ensureBound()) != CRTS_OK) return rc;
    if (own) return handOut(out, len);

    std::string base;
    FilterPtr filters(new TFILTER);
    fqueue* filter = nullptr;
    int scope = 2;
    if (dn && *dn) {
        base = dn_as_utf8(dn);
        scope = 0;
    } else if (mode == CRTS_BY_SERIAL) {
        fqueue* parts[2] = {filters->f_Present(const_cast<char*>("userCertificate")),
                            filters->f_Equal(const_cast<char*>("serialNumber"), key, keyLen)};
        filter = parts[0] && parts[1] ? filters->f_and(parts, 2) : nullptr;
        if (!filter) return CRTS_ERR_NOT_FOUND;
    } else if (mode == CRTS_BY_CN) {
        // The directory holds its values in UTF-8: the key goes out converted as the base does.
        const std::string raw(reinterpret_cast<const char*>(key), static_cast<size_t>(keyLen));
        if (raw.find('\0') != std::string::npos) return CRTS_ERR_NOT_FOUND;  // no CN holds one
        std::string cn = dn_as_utf8(raw.c_str());
        fqueue* parts[2] = {filters->f_Present(const_cast<char*>("userCertificate")),
                            filters->f_SubStrInit(const_cast<char*>("cn"), reinterpret_cast<unsigned char*>(&cn[0]),
                                                  static_cast<long>(cn.size()))};
        filter = parts[0] && parts[1] ? filters->f_and(parts, 2) : nullptr;
        if (!filter) return CRTS_ERR_NOT_FOUND;
    }

    std::vector<CCharBuffer> candidates;
    SearchOutcome outcome;
    rc = searchEntries(scope == 0 ? base.c_str() : nullptr, scope, filter ? filter->der : nullptr, candidates, &outcome);
    if (outcome.unreachable) return CRTS_ERR_CONNECT;
    if (!outcome.sent || rc == kNoSuchObject || !outcome.withAttrs) return CRTS_ERR_NOT_FOUND;
    if (rc != 0) return CRTS_ERR_READ;

    const CCharBuffer* chosen = nullptr;
    if ((rc = choose(mode, dn, key, keyLen, candidates, &chosen)) != CRTS_OK) return rc;
    if (load_Certificate(chosen->data, chosen->size) != CRTS_OK) return CRTS_ERR_LOAD;
    if (verify && (rc = cert_vrf->Verify(chosen->data, chosen->size)) != 0) return rc;
    if (keyOid && strstr(keyOid, CRTS_CACHE_OID_STORE)) addToCache(subject, chosen->data, chosen->size);
    if ((rc = setResult(chosen->data, chosen->size)) != CRTS_OK) return rc;
    return handOut(out, len);
}

int TCRTSIMPLE::addToCache(const char* dn, const unsigned char* cert, long certLen, const unsigned char* sn,
                           long snLen) {
    if (!keyslist) return CERT_CACHE_ATTACH;
    const zelto::cert_cache::LockWaitScope wait(zelto::cert_cache::bypass_wait(certClient->GetTimeOut()));
    if (!sn) {
        sn = serial;
        snLen = serialLen;
    }
    return keyslist->addNode(const_cast<unsigned char*>(sn), static_cast<int>(snLen), const_cast<char*>(dn), keyOid, pubKey,
                             static_cast<int>(pubKeyLen), const_cast<unsigned char*>(cert),
                             static_cast<int>(certLen), static_cast<unsigned long>(notBefore));
}

int TCRTSIMPLE::getCertificateSFTP(int verify, const char* dn, int mode, unsigned char* key, long keyLen,
                                   unsigned char** out, long* len) {
    bool delivered = false;
    return fetchFromNodeStore(verify, dn, mode, key, keyLen, out, len, &delivered);
}

// The node-store fetch; *delivered is set once the node store handed over the node's bytes,
// so that what is said about them (the verifier's refusal, a certificate that does not parse,
// names another subject or carries another serial or key OID) is the node store's answer.
int TCRTSIMPLE::fetchFromNodeStore(int verify, const char* dn, int mode, unsigned char* key, long keyLen,
                                   unsigned char** out, long* len, bool* delivered) {
    if (!dn || !*dn) return CRTS_ERR_CATALOGUE;
    freeResult();
    if ((mode != CRTS_BY_SERIAL && mode != CRTS_BY_KEY_OID) || !nodeStore || !key || keyLen <= 0)
        return CRTS_ERR_CATALOGUE;

    // Node names carry the normal form of the DN (the DN as given when it has none).
    std::string name = VN_CERT_NODE_PREFIX + normal_dn(dn);
    if (mode == CRTS_BY_SERIAL) {
        std::string b64(static_cast<size_t>(4 * ((keyLen + 2) / 3) + 1), '\0');
        long n = 0;
        Bin2Base(key, keyLen, reinterpret_cast<unsigned char*>(&b64[0]), &n);
        b64.resize(static_cast<size_t>(n));
        name += "$SER$" + b64;
    } else {
        name += "$OID$" + std::string(reinterpret_cast<const char*>(key), static_cast<size_t>(keyLen));
    }

    unsigned long size = 0;
    int rc = nodeStore->OpenNode(&name[0], &size, 0);
    if (rc != 0) return rc;
    // The size is the store's word: bounded before anything is allocated for it.
    if (size > kMaxCertificateNode) {
        nodeStore->CloseNode();
        return CRTS_ERR_LOAD;
    }
    std::unique_ptr<unsigned char, decltype(&free)> data(static_cast<unsigned char*>(malloc(size + 1)), &free);
    if (!data) {
        nodeStore->CloseNode();
        return CRTS_ERR_LOAD;
    }
    rc = nodeStore->ReadBlock(data.get(), size);
    nodeStore->CloseNode();
    if (rc != 0) return rc;
    data.get()[size] = 0;
    *delivered = true;

    const long certLen = static_cast<long>(size);
    if (verify && (rc = cert_vrf->Verify(data.get(), size)) != 0) return rc;
    if ((rc = load_Certificate(data.get(), certLen)) != CRTS_OK) return rc;
    if (ofAnotherSubject(mode, dn, data.get(), certLen)) return CRTS_ERR_DN_NOT_EQUAL;
    // A node named after one serial or key OID may hold the party's other certificate: it is
    // taken only when it carries what was asked, as the directory's and the cache's are.
    if (!keyMatches(mode, data.get(), certLen, key, keyLen)) return CRTS_ERR_NOT_FOUND;
    if (keyOid && strstr(keyOid, CRTS_CACHE_OID_GIVEN)) addToCache(dn, data.get(), certLen);
    result = data.release();
    resultLen = certLen;
    return handOut(out, len);
}

// The node store stands in for a directory that cannot be reached. When it delivered a
// certificate its answer stands, a refusal included: a certificate the verifier refused (a
// revoked signer) is refused for good, not a store to try again later. The 2 stands when
// it delivered none.
int TCRTSIMPLE::fetchWithFallback(int verify, const char* dn, int mode, unsigned char* key, long keyLen,
                                  unsigned char** out, long* len) {
    const int rc = getCertificate(verify, dn, mode, key, keyLen, out, len);
    if (rc != CRTS_ERR_CONNECT || !nodeStore) return rc;
    bool delivered = false;
    const int nodeRc = fetchFromNodeStore(verify, dn, mode, key, keyLen, out, len, &delivered);
    return delivered ? nodeRc : rc;
}

int TCRTSIMPLE::GetCertByKeyOID(int verify, const char* dn, const char* oid, unsigned char** out, long* len) {
    unsigned char* key = reinterpret_cast<unsigned char*>(const_cast<char*>(oid));
    return fetchWithFallback(verify, dn, CRTS_BY_KEY_OID, key, oid ? static_cast<long>(strlen(oid)) : 0, out, len);
}

int TCRTSIMPLE::GetCertBySerial(int verify, const char* dn, unsigned char* sn, long snLen, unsigned char** out,
                                long* len) {
    return fetchWithFallback(verify, dn, CRTS_BY_SERIAL, sn, snLen, out, len);
}

int TCRTSIMPLE::GetCertByCN(int verify, const char* cn, unsigned char** out, long* len) {
    unsigned char* key = reinterpret_cast<unsigned char*>(const_cast<char*>(cn));
    return fetchWithFallback(verify, nullptr, CRTS_BY_CN, key, cn ? static_cast<long>(strlen(cn)) : 0, out, len);
}
