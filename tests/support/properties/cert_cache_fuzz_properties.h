// What the certificate cache walk must hold for any segment bytes: it never reads outside
// the buffer (the sanitizers watch that), and a hit it reports fits the KEYSLIST fields, has
// terminated texts and matches what was asked.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "net/store/cert_cache_record.h"

namespace zelto::test {

inline bool cert_cache_walk_properties(const uint8_t* data, size_t size) {
    // The first bytes choose the query; the rest is the segment.
    if (size < 4) return true;
    cert_cache::Query q;
    q.by = data[0] % 6;
    q.max_age = data[1] & 1 ? UINT32_MAX : data[1];
    const size_t key_len = data[2] % 16;
    const uint8_t* seg = data + 3;
    size_t seg_len = size - 3;
    std::unique_ptr<char[]> text(new char[key_len + 1]);
    std::memcpy(text.get(), seg, key_len < seg_len ? key_len : seg_len);
    text[key_len < seg_len ? key_len : seg_len] = '\0';
    q.key = reinterpret_cast<const uint8_t*>(text.get());
    q.key_len = std::strlen(text.get());
    q.dn = text.get();
    q.key_oid = "";
    std::unique_ptr<KEYSLIST> out(new KEYSLIST);
    const int rc = cert_cache::find_record(seg, seg_len, q, 1000, out.get());
    if (rc == CERT_CACHE_NOT_FOUND) return true;
    if (rc != CERT_CACHE_OK) return false;
    const unsigned char* got = q.by == 0 ? out->serial : out->pubKey;
    const size_t got_len = q.by == 0 ? out->serialLen : out->pubKeyLen;
    const bool bytes_match = q.by > 1 || (got_len == q.key_len && std::memcmp(got, q.key, got_len) == 0);
    return out->serialLen > 0 && out->serialLen <= sizeof out->serial && out->pubKeyLen <= sizeof out->pubKey &&
           out->certLen <= sizeof out->cert && std::memchr(out->dn, 0, sizeof out->dn) &&
           std::memchr(out->keyOid, 0, sizeof out->keyOid) && out->certTime != 0 && out->reserved == 0 && bytes_match;
}

}  // namespace zelto::test
