// Record layout and the segment walk of the shared certificate cache.
#include "net/store/cert_cache_record.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "dn_norm.h"
#include "foundation/asn1/byte_reader.h"
#include "pki/subject/subject_match.h"

namespace zelto::cert_cache {

namespace {

// Each item begins with an 8-byte head, the u32 length and 4 zero bytes, so the item's data always
// starts 8-aligned relative to the record.
constexpr size_t kHead = 8;

// Rounds up to a multiple of 8: 0 stays 0, 5 becomes 8, 9 becomes 16.
uint64_t pad8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// Appends one item: u32 length in host order, 4 zero bytes, the bytes zero-padded.
void put_item(std::vector<uint8_t>& rec, const void* data, size_t len) {
    const uint32_t n = static_cast<uint32_t>(len);
    const size_t at = rec.size();
    // Zero-filled growth leaves the 4 head bytes after the length and the padding after the data
    // as zeros.
    rec.resize(at + kHead + pad8(len), 0);
    std::memcpy(&rec[at], &n, sizeof n);
    if (len) std::memcpy(&rec[at + kHead], data, len);
}

void put_u64(std::vector<uint8_t>& rec, uint64_t v) {
    const size_t at = rec.size();
    rec.resize(at + 8);
    std::memcpy(&rec[at], &v, sizeof v);
}

struct Item {
    uint32_t len = 0;
    const uint8_t* data = nullptr;
};

// The 4 head bytes after the length are skipped unchecked, and the data span is taken at its
// padded length so the reader lands on the next item's head; any shortfall fails the whole read.
bool read_item(ByteReader& r, Item& it) {
    uint32_t len = 0;
    const uint8_t* p = nullptr;
    if (!r.copy(&len, sizeof len) || !r.skip(4) || !r.bytes(static_cast<size_t>(pad8(len)), p)) return false;
    it = {len, p};
    return true;
}

// A text item holds its NUL within its length (an empty item reads as "").
bool text_of(const Item& it, size_t cap, const char*& out) {
    // The cap counts the NUL, and the NUL must lie within len, so strlen of the text never leaves
    // the item and stays below cap.
    if (it.len > cap) return false;
    if (it.len == 0) {
        out = "";
        return true;
    }
    if (!std::memchr(it.data, 0, it.len)) return false;
    out = reinterpret_cast<const char*>(it.data);
    return true;
}

struct Record {
    Item serial, dn, oid, key, cert;
    const char* dn_text = "";
    const char* oid_text = "";
    uint64_t added = 0;
    uint64_t cert_time = 0;
};

// Items that cannot be copied into a KEYSLIST make the record unusable (it is skipped).
bool fits_keyslist(Record& rec) {
    // k is only used inside sizeof, which does not evaluate it; text_of also sets dn_text and
    // oid_text here, which matches and fill then rely on.
    const KEYSLIST* k = nullptr;
    return rec.serial.len <= sizeof k->serial && rec.key.len <= sizeof k->pubKey && rec.cert.len <= sizeof k->cert &&
           text_of(rec.dn, sizeof k->dn, rec.dn_text) && text_of(rec.oid, sizeof k->keyOid, rec.oid_text);
}

bool same_bytes(const Item& it, const uint8_t* key, size_t len) {
    return key && it.len == len && (len == 0 || std::memcmp(it.data, key, len) == 0);
}

// A record whose certificate has a readable subject is matched by that certificate's own Name
// (by DN the subject comparison, by CN its whole CN value); the DN text rules serve records
// without one.
bool matches(const Record& rec, const Query& q) {
    // Parsed lazily, so serial and key lookups never parse the certificate.
    const auto subject = [&rec] { return pki::cert_subject_name(rec.cert.data, rec.cert.len); };
    switch (q.by) {
        case CERT_CACHE_BY_SERIAL:
            return same_bytes(rec.serial, q.key, q.key_len);
        case CERT_CACHE_BY_PUBKEY:
            return same_bytes(rec.key, q.key, q.key_len);
        case CERT_CACHE_BY_DN_OID:
            if (!q.dn || !q.key_oid || std::strcmp(q.key_oid, rec.oid_text) != 0) return false;
            if (const auto name = subject(); !name.empty()) return pki::compare_subject(name, q.dn) == DN_CMP_EQUAL;
            return ccompare_dn(const_cast<char*>(q.dn), const_cast<char*>(rec.dn_text)) == 0;
        case CERT_CACHE_BY_CN: {
            if (!q.key) return false;
            if (const auto name = subject(); !name.empty())
                return pki::subject_cn_is(name, reinterpret_cast<const char*>(q.key));
            // Sized like the dn field, which text_of already bounds the DN text to.
            char cn[sizeof(KEYSLIST::dn)];
            if (get_cn(rec.dn_text, cn, sizeof cn, get_dn_splitter(rec.dn_text)) != DN_OK) return false;
            return std::strcmp(cn, reinterpret_cast<const char*>(q.key)) == 0;
        }
        default:
            return false;
    }
}

void fill(const Record& rec, KEYSLIST* out) {
    // Zeroing first leaves each text NUL-terminated, as the strlen copies below bring no NUL.
    std::memset(out, 0, sizeof *out);
    if (rec.serial.len) std::memcpy(out->serial, rec.serial.data, rec.serial.len);
    out->serialLen = rec.serial.len;
    std::memcpy(out->dn, rec.dn_text, std::strlen(rec.dn_text));
    std::memcpy(out->keyOid, rec.oid_text, std::strlen(rec.oid_text));
    if (rec.key.len) std::memcpy(out->pubKey, rec.key.data, rec.key.len);
    out->pubKeyLen = rec.key.len;
    if (rec.cert.len) std::memcpy(out->cert, rec.cert.data, rec.cert.len);
    out->certLen = rec.cert.len;
    out->added = rec.added;
    out->certTime = rec.cert_time;
    out->reserved = 0;
}

// Null selects time(nullptr) in now().
std::atomic<Clock> g_clock{nullptr};

}  // namespace

bool build_record(const RecordItems& it, uint64_t added, uint64_t cert_time, std::vector<uint8_t>& out) {
    out.clear();
    const char* dn = it.dn ? it.dn : "";
    const char* oid = it.key_oid ? it.key_oid : "";
    const size_t dn_len = std::strlen(dn) + 1, oid_len = std::strlen(oid) + 1;
    // Five item heads, the padded items and 16 bytes for the two u64 times. For serial 3, dn
    // "CN=a" (5 with NUL), oid "" (1) and empty key and cert: 40+8+8+8+0+0+16 = 80.
    const uint64_t total =
        5 * kHead + pad8(it.serial_len) + pad8(dn_len) + pad8(oid_len) + pad8(it.pub_key_len) + pad8(it.cert_len) + 16;
    // Summed in 64 bits, so large item lengths cannot wrap below the limit.
    if (total > CERT_CACHE_RECORD_MAX) return false;
    out.reserve(static_cast<size_t>(total));
    put_item(out, it.serial, it.serial_len);
    put_item(out, dn, dn_len);
    put_item(out, oid, oid_len);
    put_item(out, it.pub_key, it.pub_key_len);
    put_item(out, it.cert, it.cert_len);
    put_u64(out, added);
    put_u64(out, cert_time);
    return true;
}

int find_record(const uint8_t* seg, size_t len, const Query& q, uint64_t now, KEYSLIST* out) {
    ByteReader all(seg, len);
    for (size_t off = 0; off <= CERT_CACHE_READ_LIMIT && all.seek(off);) {
        // A record never spans more than 8192 bytes: one that would ends the walk.
        ByteReader r;
        // The sub-reader ends at the record limit or the segment's end, so no record is read past
        // either.
        if (!all.sub(std::min<size_t>(all.remaining(), CERT_CACHE_RECORD_MAX), r)) break;
        Record rec;
        // A zero serial length ends the walk: a zeroed segment, or a head that put_at_head has
        // cleared, reads as empty.
        if (!read_item(r, rec.serial) || rec.serial.len == 0) break;
        if (!read_item(r, rec.dn) || !read_item(r, rec.oid) || !read_item(r, rec.key) || !read_item(r, rec.cert) ||
            !r.copy(&rec.added, 8) || !r.copy(&rec.cert_time, 8))
            break;
        // The sub-reader's position is the length of the record just read, so off lands on the
        // next record.
        off += r.position();

        // Records that fail these tests are passed over, but the walk goes on.
        if (!fits_keyslist(rec)) continue;
        // With now 1000 and max_age 60, added 900 gives 100 and is skipped; added 1010 wraps to a
        // huge value and is skipped too.
        if (now - rec.added > q.max_age) continue;  // unsigned: a time ahead of the clock is too old
        if (rec.cert_time == 0 || !matches(rec, q)) continue;
        // out may be null to test only whether a record exists.
        if (out) fill(rec, out);
        return CERT_CACHE_OK;
    }
    return CERT_CACHE_NOT_FOUND;
}

void set_clock(Clock clock) { g_clock.store(clock); }

time_t now() {
    const Clock c = g_clock.load();
    return c ? c() : time(nullptr);
}

}  // namespace zelto::cert_cache

extern "C" int ccompare_dn(char* a, char* b) {
    // Drops every space and one trailing ';', then uppercases the first occurrence of each prefix;
    // "cn=Joe; o=X;" becomes "CN=Joe;O=X" before the plain byte comparison.
    auto squeeze = [](const char* s) {
        std::string t;
        for (; s && *s; ++s)
            if (*s != ' ') t += *s;
        if (!t.empty() && t.back() == ';') t.pop_back();
        auto upper_first = [&t](const char* from, const char* to) {
            const size_t at = t.find(from);
            // The replacement has the same length as what it finds, so only case changes.
            if (at != std::string::npos) t.replace(at, std::strlen(to), to);
        };
        upper_first("c=", "C=");
        upper_first("o=", "O=");
        upper_first("cn=", "CN=");
        upper_first("Cn=", "CN=");
        upper_first("cN=", "CN=");
        return t;
    };
    const int c = squeeze(a).compare(squeeze(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

extern "C" void cmymemcpy(void* dst, void* src, int n) {
    // Copies whole 8-byte blocks only: n 13 copies 8 bytes, n below 8 copies nothing.
    if (n >= 8) std::memcpy(dst, src, static_cast<size_t>(n / 8) * 8);
}

extern "C" void cmystrcpy(char* dst, char* src, int size) {
    if (!dst || size <= 0) return;
    const size_t cap = static_cast<size_t>(size);
    const size_t len = src ? std::strlen(src) : 0;
    // A source that fits is copied with its NUL, and a null source as "".
    if (len < cap) {
        std::memcpy(dst, src ? src : "", len + 1);
    } else if (cap >= 4) {
        // Truncated text ends with "..." and its NUL in the last 4 bytes: size 10 with 12
        // characters gives 6 characters and "...".
        std::memcpy(dst, src, cap - 4);
        std::memcpy(dst + cap - 4, "...", 4);
    } else {
        std::memcpy(dst, src, cap - 1);  // no room for the ellipsis
        dst[cap - 1] = '\0';
    }
}
