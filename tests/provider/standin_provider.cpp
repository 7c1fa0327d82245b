// The 25 entry points of the stand-in provider, its contexts and handle tables, and the
// test hooks declared in standin.h.
//
// Internal code never calls an entry point by its name: a process that also holds the
// library's pointers of the same names must not reach them from here (the library is
// linked with -Bsymbolic as well).
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kcsp_entry.h"
#include "standin.h"
#include "standin_container.h"
#include "standin_crypto.h"
#include "standin_errors.h"

// Keeps the entry points and test hooks visible in the shared library even when symbols are hidden
// by default.
#define STANDIN_EXPORT __attribute__((visibility("default")))

namespace standin {
namespace {

// ---- objects behind handles -------------------------------------------------------------

struct KeyObj {
    // A session key uses key, iv, enc and dec. An imported public key uses pub, gost2001 and info.
    // kSession is the default so that newSessionKey, CPDeriveKey and CPDuplicateKey need not set
    // it.
    enum Type { kSession, kPublic } type = kSession;
    uint32_t alg = KCSP_ALG_SESSION;
    uint8_t key[32] = {};
    uint8_t iv[8] = {};
    CipherCtx enc, dec;  // running states; absent means "at the start state"
    Pkey pub;
    // Set by the public-key decoders for a 2001 key. For such a key, verifySignature tries the
    // GOST R 34.11-94 value of a dual hash first.
    bool gost2001 = false;
    Record info;  // certificate fields when imported from a certificate
    // Session key bytes are wiped whenever the last shared_ptr goes, whether through CPDestroyKey,
    // the release of the context or a failed import.
    ~KeyObj() { OPENSSL_cleanse(key, sizeof key); }
};

// One running digest or MAC. Once finished is set, value holds the result and hashData refuses
// more input. value is filled either by endHash or directly by CPSetHashParam.
struct HashObj {
    uint32_t alg = 0;
    MdCtx main;    // Streebog-256, GOST R 34.11-94 or the MAC
    MdCtx second;  // 0x801D: GOST R 34.11-94 beside Streebog-256 in main
    bool finished = false;
    Bytes value;
};

// The state behind one provider handle. A verify-only context has no container, so calls that need
// stored keys fail. Session and imported keys live in keys; a user key is not stored here but is
// looked up by its record id in the container.
struct Context {
    bool verifyOnly = false;
    std::shared_ptr<Container> cont;
    std::map<uint64_t, std::shared_ptr<KeyObj>> keys;
    std::map<uint64_t, std::shared_ptr<HashObj>> hashes;
    uint32_t selected[3] = {0, 0, 0};  // this context's choice of current key per kind
    size_t cursor[3] = {0, 0, 0};      // enumeration positions of parameters 45, 51, 52
};

// ---- process state ----------------------------------------------------------------------

std::mutex g_mutex;  // every entry point runs under it
// Never destroyed: a context still open when the process's static objects go is released
// by ExitRelease below, or left to the process's end (its keys may only be freed while the
// engine that made them is there).
std::map<uint64_t, std::unique_ptr<Context>>& g_contexts = *new std::map<uint64_t, std::unique_ptr<Context>>;
bool g_ending = false;  // the engine may be gone: contexts are no longer freed
// Contexts released after that, kept (and reachable) until the process ends.
std::vector<std::unique_ptr<Context>>& g_leftToExit = *new std::vector<std::unique_ptr<Context>>;
// Handles only grow from 0x1000 and are never reused within a process. Contexts, session or
// imported keys and hashes all draw from this one counter.
uint64_t g_nextHandle = 0x1000;
// Where Container::open looks for containers; changed by STANDIN_PP_ROOT or standin_set_root.
std::string g_root = "/tmp/kesra-standin";
std::string g_defaultContainer = "default";
// Reported for KCSP_PP_VERSION; changed by STANDIN_PP_VERSION or standin_set_version.
uint32_t g_version = 0x400;
// Per thread: run stores every error here and never clears it on success, so parameter 55 returns
// the calling thread's most recent failure.
thread_local uint32_t t_lastError = 0;

// skip counts calls that pass before failures begin. times is the number of failures that follow:
// a negative value fails every later call, and 0 fails none. An error of 0 is reported as
// kErrInjected.
struct Fault {
    uint32_t error;
    int skip;
    int times;
};
std::mutex g_testMutex;  // guards the faults and the log
std::map<std::string, Fault> g_faults;
std::map<uint32_t, uint32_t> g_misstated;  // key parameter -> length stated on success
bool g_logOn = false;
std::vector<std::string> g_log;

// Called only inside run's work, under g_mutex, so the plain counter needs no atomic.
uint64_t newHandle() { return g_nextHandle++; }

// vsnprintf cuts the result at 255 characters, which can shorten long container names in log
// lines.
std::string fmt(const char* f, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// Runs one entry point: fault injection, the work, the log line and the last error.
KCSP_BOOL run(const char* name, const std::string& args, const std::function<uint32_t(std::string&)>& work) {
    uint32_t err = 0;
    bool logOn;
    {
        // The fault is decided under g_testMutex alone, so test hooks can change faults while work
        // holds g_mutex. An injected fault skips the work entirely and leaves all provider state
        // untouched.
        std::lock_guard<std::mutex> lock(g_testMutex);
        logOn = g_logOn;
        auto it = g_faults.find(name);
        if (it != g_faults.end()) {
            Fault& f = it->second;
            if (f.skip > 0) {
                --f.skip;
            } else if (f.times != 0) {
                if (f.times > 0) --f.times;
                err = f.error ? f.error : kErrInjected;
            }
        }
    }
    std::string note;
    if (!err) {
        // All work runs under the single g_mutex, so the work functions need no locks of their own
        // and see the handle tables unchanged for their whole run.
        std::lock_guard<std::mutex> lock(g_mutex);
        err = work(note);
    }
    // Only failures overwrite the thread's last error.
    if (err) t_lastError = err;
    if (logOn) {
        // A failure logs the name, the arguments and "-> error 0x..." with the code. A success
        // logs "-> ok", followed by the work's note when it set one, such as the new handle.
        std::string line = std::string(name) + " " + args + (err ? fmt(" -> error 0x%x", err) : " -> ok");
        if (!err && !note.empty()) line += " " + note;
        std::lock_guard<std::mutex> lock(g_testMutex);
        g_log.push_back(std::move(line));
    }
    // 1 for success and 0 for failure, the entry points' boolean convention.
    return err ? 0 : 1;
}

// Must run under g_mutex. Unknown handles and released ones both give null.
Context* context(uint64_t h) {
    auto it = g_contexts.find(h);
    return it == g_contexts.end() ? nullptr : it->second.get();
}

// Writes a value with the size protocol: NULL buffer answers the size.
uint32_t put(const uint8_t* src, size_t n, uint8_t* data, uint32_t* len) {
    if (!len) return kErrInvalidParameter;
    // Lengths travel as uint32_t, so a larger value cannot be stated at all.
    if (n > UINT32_MAX) return kErrBadLen;
    if (!data) {
        *len = static_cast<uint32_t>(n);
        return 0;
    }
    // A buffer that is too small gets the needed size and MoreData, and nothing is copied. For
    // example, a 40-byte value with *len of 32 answers MoreData with *len set to 40.
    if (*len < n) {
        *len = static_cast<uint32_t>(n);
        return kErrMoreData;
    }
    if (n) std::memcpy(data, src, n);
    *len = static_cast<uint32_t>(n);
    return 0;
}
uint32_t put(const Bytes& b, uint8_t* data, uint32_t* len) { return put(b.data(), b.size(), data, len); }
// The terminating NUL belongs to the value, so a 15-character time states 16.
uint32_t putText(const std::string& s, uint8_t* data, uint32_t* len) {
    return put(reinterpret_cast<const uint8_t*>(s.c_str()), s.size() + 1, data, len);
}
// 4 bytes, least significant first.
uint32_t putU32(uint32_t v, uint8_t* data, uint32_t* len) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    return put(b, 4, data, len);
}

// Writes the low n bytes of v, least significant first, for the fixed record and blob layouts.
void putLE(uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Length of a DER element whose length the caller does not give (certificates of key
// parameters 26 and 68); 0 when the header is not a SEQUENCE with a definite length.
size_t derLength(const uint8_t* p) {
    if (p[0] != 0x30) return 0;
    // Short form: for example, 30 05 ... gives 2 + 5 = 7.
    if (p[1] < 0x80) return 2 + p[1];
    int n = p[1] & 0x7F;
    // Long form with 1 to 3 length bytes: for example, 30 82 01 F4 gives 2 + 2 + 0x1F4 = 504.
    // Indefinite length (0x80, n = 0) and 4-byte lengths give 0, which callers report as BadData.
    if (n < 1 || n > 3) return 0;
    size_t len = 0;
    for (int i = 0; i < n; ++i) len = len << 8 | p[2 + i];
    return 2 + n + len;
}

// ---- key selection ----------------------------------------------------------------------

Record* currentRecord(Context& c, uint32_t kind) {
    // kind indexes selected and current, so only kExchange and kSignature are accepted.
    if (!c.cont || (kind != kExchange && kind != kSignature)) return nullptr;
    Container& k = *c.cont;
    // A usable record has the requested kind and flag 0. Records with flag 1, as genKey adds them
    // before a certificate is stored, are passed over.
    auto usable = [&](uint32_t num) {
        Record* r = k.byNum(num);
        return r && r->kind() == kind && r->flag == 0 ? r : nullptr;
    };
    // Order of precedence: this context's selection, then the container's current key, then the
    // newest usable record of the kind, taken from the end of records.
    if (Record* r = usable(c.selected[kind])) return r;
    if (Record* r = usable(k.current[kind])) return r;
    for (auto it = k.records.rbegin(); it != k.records.rend(); ++it)
        if (it->kind() == kind && it->flag == 0) return &*it;
    return nullptr;
}

// Turns the serialConvention form back into big-endian hex with leading zeros trimmed. A 4-byte
// value is little-endian and is reversed; longer content is already big-endian. For example, 02 01
// 00 00 gives "00000102", then "102"; all zeros give "0".
std::string serialHex(const Bytes& convention) {
    Bytes be;
    if (convention.size() == 4) {
        be.assign(convention.rbegin(), convention.rend());
    } else {
        be = convention;
    }
    std::string s;
    for (uint8_t b : be) s += fmt("%02X", b);
    size_t z = s.find_first_not_of('0');
    return z == std::string::npos ? "0" : s.substr(z);
}

// Applies the "sn=<hex>" parts of a container name; false when one selects no key.
bool selectBySerials(Context& c, const std::string& full) {
    size_t pos = 0;
    // Each "sn=" is followed by hex digits, read up to the first non-hex character, upper-cased
    // and trimmed of leading zeros to match serialHex. For example, "box;sn=00ab" looks for "AB",
    // and an empty run of digits is taken as "0".
    while ((pos = full.find("sn=", pos)) != std::string::npos) {
        pos += 3;
        std::string hex;
        while (pos < full.size() && isxdigit(static_cast<unsigned char>(full[pos]))) hex += toupper(full[pos++]);
        size_t z = hex.find_first_not_of('0');
        hex = z == std::string::npos ? "0" : hex.substr(z);
        bool found = false;
        // Every matching record sets selected for its kind. With duplicate serials the last record
        // wins, and one sn= can select an exchange key and a signature key at once.
        for (auto& r : c.cont->records) {
            if (!r.serial.empty() && r.kind() != kNoKind && serialHex(r.serial) == hex) {
                c.selected[r.kind()] = r.num;
                found = true;
            }
        }
        // One unmatched serial makes acquire fail with NotFound before the context is registered.
        if (!found) return false;
    }
    return true;
}

// ---- key lookup -------------------------------------------------------------------------

struct KeyRef {
    // At most one of obj, a handle in the context's keys map, and rec, a container record found by
    // id, is set. Both null means the handle is unknown.
    KeyObj* obj = nullptr;
    Record* rec = nullptr;
    // For a session KeyObj pub is empty, so the result is null; for a record it is the record's
    // key pair.
    EVP_PKEY* publicKey() const { return obj ? obj->pub.get() : rec ? rec->key.get() : nullptr; }
};

// The context's own handles are looked up first. Only when absent is the handle taken as a record
// id in the context's container, if there is one.
KeyRef findKey(Context& c, uint64_t h) {
    KeyRef ref;
    auto it = c.keys.find(h);
    if (it != c.keys.end()) {
        ref.obj = it->second.get();
    } else if (c.cont) {
        ref.rec = c.cont->byId(h);
    }
    return ref;
}

HashObj* findHash(Context& c, uint64_t h) {
    auto it = c.hashes.find(h);
    return it == c.hashes.end() ? nullptr : it->second.get();
}

// ---- hashes -----------------------------------------------------------------------------

bool finalCopy(EVP_MD_CTX* src, Bytes& out) {
    // Finalises a copy so that the source context can still take data. This serves both to peek at
    // a value and to end a hash.
    MdCtx copy(EVP_MD_CTX_new());
    unsigned char v[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    if (!copy || !EVP_MD_CTX_copy_ex(copy.get(), src) || !EVP_DigestFinal_ex(copy.get(), v, &n)) return false;
    out.assign(v, v + n);
    return true;
}

// The value of a hash (its stored value once ended); does not end it.
bool peekValue(HashObj& h, Bytes& out) {
    if (h.finished) {
        out = h.value;
        return true;
    }
    return finalCopy(h.main.get(), out);
}

// Can be called again: a finished hash keeps its stored value. Only main is finalised; second is
// read only by verifySignature while the hash is still open.
bool endHash(HashObj& h) {
    if (h.finished) return true;
    if (!finalCopy(h.main.get(), h.value)) return false;
    h.finished = true;
    return true;
}

// ---- session keys -----------------------------------------------------------------------

uint32_t crypt(KeyObj& k, bool encrypt, bool final, uint8_t* data, uint32_t n) {
    // Encryption and decryption keep separate running contexts, so using both directions on one
    // key does not disturb either stream.
    CipherCtx& c = encrypt ? k.enc : k.dec;
    if (!c) {
        c.reset(EVP_CIPHER_CTX_new());
        // Created on first use from the key and IV. A failed init drops the context, so the next
        // call starts again from the start state.
        if (!c || !EVP_CipherInit_ex(c.get(), cipherGost89(), nullptr, k.key, k.iv, encrypt ? 1 : 0)) {
            c.reset();
            return kErrFail;
        }
    }
    int out = 0;
    // n == 0 skips the update, so a final call with no data only resets the stream to the start
    // state.
    if (n && (!EVP_CipherUpdate(c.get(), data, &out, data, static_cast<int>(n)) || out != static_cast<int>(n)))
        return kErrFail;
    // A fresh context restarts from the key's start state (re-initialising one in place
    // keeps the engine's key-meshing state).
    if (final) c.reset();
    return 0;
}

// ---- session key blobs ------------------------------------------------------------------

constexpr size_t kSessionBlobSize = 68;

// 68-byte blob: [0] type, [1] version 1, [2..3] zero, [4..7] KCSP_ALG_SESSION little-endian,
// [8..15] a random UKM, [16..23] the recipient's fingerprint, [24..31] the session IV, [32..63]
// the key in CFB under the KEK with the UKM as IV, and [64..67] the MAC under the KEK over bytes
// 0..31 plus the plain key.
uint32_t wrapSessionKey(Context& c, KeyObj& session, EVP_PKEY* recipient, Bytes& blob) {
    Record* own = currentRecord(c, kExchange);
    if (!own) return kErrNoKey;
    blob.assign(kSessionBlobSize, 0);
    blob[0] = KCSP_BLOB_SESSION;
    blob[1] = 1;
    putLE(&blob[4], KCSP_ALG_SESSION, 4);
    if (!random(&blob[8], 8)) return kErrFail;
    Bytes fp = keyFingerprint(recipient);
    std::memcpy(&blob[16], fp.data(), 8);
    std::memcpy(&blob[24], session.iv, 8);
    uint8_t kek[32];
    // The KEK is VKO of our current exchange private key with the recipient's public key. The
    // receiving side gets the same KEK from its own private key and the sender's public key.
    if (!agree(own->key.get(), recipient, &blob[8], kek)) return kErrBadPublicKey;
    // The MAC covers the plain key, so macInput is taken before bytes 32..63 are encrypted in
    // place.
    Bytes macInput(blob.begin(), blob.begin() + 32);
    macInput.insert(macInput.end(), session.key, session.key + 32);
    std::memcpy(&blob[32], session.key, 32);
    bool ok = cfb(true, kek, &blob[8], &blob[32], 32) && mac(kek, macInput.data(), macInput.size(), &blob[64]);
    OPENSSL_cleanse(kek, sizeof kek);
    OPENSSL_cleanse(macInput.data(), macInput.size());
    return ok ? 0 : kErrFail;
}

uint32_t unwrapSessionKey(Context& c, const uint8_t* blob, uint32_t n, EVP_PKEY* sender, KeyObj& out) {
    // The header is checked before any key is used: exact size, type byte, version 1 and the
    // little-endian algorithm.
    if (n != kSessionBlobSize || blob[0] != KCSP_BLOB_SESSION || blob[1] != 1 ||
        (blob[4] | blob[5] << 8 | blob[6] << 16 | static_cast<uint32_t>(blob[7]) << 24) != KCSP_ALG_SESSION)
        return kErrBadData;
    if (!c.cont) return kErrNoKey;
    // The recipient's key: the current exchange key when it is the one named, else any key
    // of the container with that fingerprint.
    Record* own = nullptr;
    Record* cur = currentRecord(c, kExchange);
    if (cur && keyFingerprint(cur->key.get()) == Bytes(blob + 16, blob + 24)) own = cur;
    for (auto& r : c.cont->records)
        if (!own && keyFingerprint(r.key.get()) == Bytes(blob + 16, blob + 24)) own = &r;
    if (!own) return kErrNoKey;
    uint8_t kek[32], key[32], check[4];
    if (!agree(own->key.get(), sender, blob + 8, kek)) return kErrBadPublicKey;
    std::memcpy(key, blob + 32, 32);
    Bytes macInput(blob, blob + 32);
    // Decrypts with the same KEK and the UKM as IV, then recomputes the MAC over the header and
    // the recovered key. CRYPTO_memcmp compares in constant time. A wrong key, a wrong sender or
    // altered bytes give BadData, and out is left unchanged.
    bool ok = cfb(false, kek, blob + 8, key, 32);
    macInput.insert(macInput.end(), key, key + 32);
    ok = ok && mac(kek, macInput.data(), macInput.size(), check) && CRYPTO_memcmp(check, blob + 64, 4) == 0;
    if (ok) {
        std::memcpy(out.key, key, 32);
        std::memcpy(out.iv, blob + 24, 8);
    }
    OPENSSL_cleanse(kek, sizeof kek);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(macInput.data(), macInput.size());
    return ok ? 0 : kErrBadData;
}

// ---- records ----------------------------------------------------------------------------

void keyRecord(Context& c, const Record& r, uint8_t* out) {
    // Layout, little-endian: 0 id (8 bytes), 8 alg, 12 kind, 16 flag, 20 status (only with a
    // certificate record), 24 serial length capped at 16, 28 has-certificate, 32 serial bytes, 48
    // the first 8 value bytes, 56 is-current, 72 selectable by subject. Every other byte stays
    // zero.
    std::memset(out, 0, KCSP_KEY_RECORD_SIZE);
    putLE(out + 0, r.id(), 8);
    putLE(out + 8, r.alg, 4);
    putLE(out + 12, r.kind(), 4);
    putLE(out + 16, r.flag, 4);
    putLE(out + 20, r.hasCertificateRecord() ? r.status() : 0, 4);
    size_t sn = std::min<size_t>(r.serial.size(), 16);
    putLE(out + 24, sn, 4);
    putLE(out + 28, r.cert.empty() ? 0 : 1, 4);
    if (sn) std::memcpy(out + 32, r.serial.data(), sn);
    Bytes v = r.value();
    std::memcpy(out + 48, v.data(), 8);
    // Compared with currentRecord, so the flag follows this context's own selection and not just
    // the container's current key.
    putLE(out + 56, currentRecord(c, r.kind()) == &r ? 1 : 0, 4);
    // Candidates for selection by subject: selectable keys with a kept certificate.
    putLE(out + 72, r.flag == 0 && !r.cert.empty() ? 1 : 0, 4);
}

// Layout, little-endian: 0 kind, 4 alg, 8 id (8 bytes), 16 has-certificate, 20 serial length
// capped at 32, 24 the first 8 value bytes, 32 status, 40 serial bytes, then notBefore at 72 and
// notAfter at 88, each at most 15 characters with no terminator written.
void certRecord(const Record& r, uint8_t* out) {
    std::memset(out, 0, KCSP_CERT_RECORD_SIZE);
    putLE(out + 0, r.kind(), 4);
    putLE(out + 4, r.alg, 4);
    putLE(out + 8, r.id(), 8);
    putLE(out + 16, r.cert.empty() ? 0 : 1, 4);
    size_t sn = std::min<size_t>(r.serial.size(), 32);
    putLE(out + 20, sn, 4);
    Bytes v = r.value();
    std::memcpy(out + 24, v.data(), 8);
    putLE(out + 32, r.status(), 4);
    if (sn) std::memcpy(out + 40, r.serial.data(), sn);
    std::memcpy(out + 72, r.notBefore.c_str(), std::min<size_t>(r.notBefore.size(), 15));
    std::memcpy(out + 88, r.notAfter.c_str(), std::min<size_t>(r.notAfter.size(), 15));
}

// Slot 0 lists every record; slots 1 and 2 list records with a certificate record of exchange or
// signature kind. The list is rebuilt on each call, so records added between calls shift the
// positions the cursor counts.
uint32_t enumerate(Context& c, uint32_t param, uint8_t* data, uint32_t* len, uint32_t flags) {
    size_t slot = param == KCSP_PP_KEY_RECORDS ? 0 : param == KCSP_PP_EXCH_CERT_RECORDS ? 1 : 2;
    // KCSP_ENUM_FIRST restarts at 0. Without it, the call continues where the previous call on
    // this context and parameter stopped.
    if (flags & KCSP_ENUM_FIRST) c.cursor[slot] = 0;
    std::vector<const Record*> items;
    if (c.cont) {
        for (const auto& r : c.cont->records) {
            if (slot == 0 || (r.hasCertificateRecord() && r.kind() == (slot == 1 ? kExchange : kSignature)))
                items.push_back(&r);
        }
    }
    // Once past the end, the cursor stays there until a FIRST call, so every later call answers
    // NoMoreItems.
    if (c.cursor[slot] >= items.size()) return kErrNoMoreItems;
    uint32_t size = slot == 0 ? KCSP_KEY_RECORD_SIZE : KCSP_CERT_RECORD_SIZE;
    if (data && *len < size) {
        *len = size;
        return kErrMoreData;
    }
    *len = size;
    if (data) {
        if (slot == 0) {
            keyRecord(c, *items[c.cursor[slot]], data);
        } else {
            certRecord(*items[c.cursor[slot]], data);
        }
    }
    ++c.cursor[slot];
    return 0;
}

// Byte-by-byte match of data of unknown length against candidate values (see standin.h).
Record* matchSerialOrValue(Context& c, uint32_t kind, const uint8_t* data) {
    // Each usable record of the kind adds its serial, if it has one, and its value as candidates.
    // The input data has no length, so it is read one byte at a time and only while some surviving
    // candidate is longer than the bytes read so far.
    struct Cand {
        Record* rec;
        Bytes value;
    };
    std::vector<Cand> alive;
    for (auto& r : c.cont->records) {
        if (r.kind() != kind || r.flag != 0) continue;
        if (!r.serial.empty()) alive.push_back({&r, r.serial});
        alive.push_back({&r, r.value()});
    }
    // At step i, a candidate of exactly i bytes is fully matched and wins; otherwise candidates
    // that differ at data[i] are dropped. For example, with "AB" and "ABCD" and data starting
    // "AB", the "AB" record wins at i = 2 without data[2] being read.
    for (size_t i = 0; !alive.empty(); ++i) {
        for (auto& a : alive)
            if (a.value.size() == i) return a.rec;
        uint8_t b = data[i];
        alive.erase(std::remove_if(alive.begin(), alive.end(), [&](const Cand& a) { return a.value[i] != b; }),
                    alive.end());
    }
    return nullptr;
}

// An 8-byte header (type, version 1, two zero bytes, little-endian alg) followed by the SPKI DER,
// the shape importKey reads back. The result is empty when the key cannot be encoded, which
// exportKey reports as Fail.
Bytes publicBlob(EVP_PKEY* key, uint32_t alg) {
    Bytes spki = publicKeyDer(key);
    if (spki.empty()) return spki;
    Bytes blob(8, 0);
    blob[0] = KCSP_BLOB_PUBLIC;
    blob[1] = 1;
    putLE(&blob[4], alg, 4);
    blob.insert(blob.end(), spki.begin(), spki.end());
    return blob;
}

// The request's subject name comes from the first kept certificate, the signer's before the
// subject's, and is empty with neither. It carries subject's public key and is signed with
// signer's private key using Streebog-256. Version 0 is the only request version.
uint32_t certificateRequest(Record& subject, Record& signer, Bytes& out) {
    X509_REQ* req = X509_REQ_new();
    if (!req) return kErrNoMemory;
    uint32_t err = kErrFail;
    X509_NAME* name = nullptr;
    for (Record* r : {&signer, &subject}) {
        if (name || r->cert.empty()) continue;
        const unsigned char* p = r->cert.data();
        Cert x(d2i_X509(nullptr, &p, static_cast<long>(r->cert.size())));
        // The name is duplicated because x is freed at the end of each loop pass.
        if (x) name = X509_NAME_dup(X509_get_subject_name(x.get()));
    }
    if (!name) name = X509_NAME_new();
    if (name && X509_REQ_set_version(req, 0) && X509_REQ_set_subject_name(req, name) &&
        X509_REQ_set_pubkey(req, subject.key.get()) && X509_REQ_sign(req, signer.key.get(), digestStreebog256()) > 0) {
        unsigned char* der = nullptr;
        int n = i2d_X509_REQ(req, &der);
        if (n > 0) {
            out.assign(der, der + n);
            err = 0;
        }
        OPENSSL_free(der);
    }
    X509_NAME_free(name);
    X509_REQ_free(req);
    return err;
}

// Releases the contexts a program leaves open at its exit while the engine is still there:
// made once the engine's holder is, so it goes before it. A context released after it is
// left to the process's end.
struct ExitRelease {
    // Clears the contexts under g_mutex while the engine is still loaded, then sets g_ending so
    // that later releases only move their contexts aside.
    ~ExitRelease() {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_contexts.clear();
        g_ending = true;
    }
};

// Statics are destroyed in the reverse order in which their construction finished. Building the
// engine holder first, through gostEngine, makes ExitRelease run before the engine goes.
void armExitRelease() {
    gostEngine();
    static ExitRelease release;
}

// After the exit release, a released context is moved to g_leftToExit rather than destroyed, so
// its keys are not freed once the engine may be gone.
uint32_t releaseContext(uint64_t hProv) {
    auto it = g_contexts.find(hProv);
    if (it == g_contexts.end()) return kErrBadUid;
    if (g_ending) g_leftToExit.push_back(std::move(it->second));
    g_contexts.erase(it);
    return 0;
}

// ---- the entry points' work -------------------------------------------------------------

uint32_t acquire(uint64_t* ph, const char* container, uint32_t flags, std::string& note) {
    if (!ph) return kErrInvalidParameter;
    auto c = std::make_unique<Context>();
    // Flags equal to exactly KCSP_VERIFY_CONTEXT give a context with no container; any other flags
    // may hold only KCSP_NEW_KEYSET.
    if (flags == KCSP_VERIFY_CONTEXT) {
        c->verifyOnly = true;
    } else {
        if (flags & ~KCSP_NEW_KEYSET) return kErrBadFlags;
        std::string full = container ? container : "";
        // The container name is the text before the first "sn=", with trailing ';', ',', space or
        // tab removed. For example, "box; sn=1A" opens "box" and then selects serial 1A. An empty
        // name falls back to the default container.
        std::string name = full.substr(0, full.find("sn="));
        while (!name.empty() && strchr(";, \t", name.back())) name.pop_back();
        if (name.empty()) name = g_defaultContainer;
        uint32_t err = 0;
        c->cont = Container::open(g_root, name, (flags & KCSP_NEW_KEYSET) != 0, &err);
        if (!c->cont) return err;
        // The context is registered only after every check passes, so a failure leaves no handle
        // behind.
        if (!selectBySerials(*c, full)) return kErrNotFound;
    }
    uint64_t h = newHandle();
    g_contexts[h] = std::move(c);
    *ph = h;
    note = fmt("h=0x%llx", static_cast<unsigned long long>(h));
    return 0;
}

// The version may be read with handle 0, before any context exists; every other parameter needs a
// live context.
uint32_t getProvParam(uint64_t hProv, uint32_t param, uint8_t* data, uint32_t* len, uint32_t flags) {
    if (!len) return kErrInvalidParameter;
    if (param == KCSP_PP_VERSION && hProv == 0) return putU32(g_version, data, len);
    Context* c = context(hProv);
    if (!c) return kErrBadUid;
    switch (param) {
    case KCSP_PP_VERSION:
        return putU32(g_version, data, len);
    case KCSP_PP_KEY_RECORDS:
    case KCSP_PP_EXCH_CERT_RECORDS:
    case KCSP_PP_SIG_CERT_RECORDS:
        return enumerate(*c, param, data, len, flags);
    default:
        return kErrBadType;
    }
}

// Changes process-wide settings, so the context handle given to CPSetProvParam is not checked.
// ROOT and DEFAULT_CONTAINER take NUL-terminated text.
uint32_t setProvParam(uint32_t param, const uint8_t* data) {
    if (!data) return kErrInvalidParameter;
    const char* text = reinterpret_cast<const char*>(data);
    switch (param) {
    case STANDIN_PP_ROOT:
        g_root = text;
        return 0;
    case STANDIN_PP_VERSION:
        // Reads 4 little-endian bytes.
        g_version = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
        return 0;
    case STANDIN_PP_DEFAULT_CONTAINER:
        // A name that Container::validName rejects leaves the default unchanged.
        if (!Container::validName(text)) return kErrInvalidParameter;
        g_defaultContainer = text;
        return 0;
    default:
        return kErrBadType;
    }
}

// The note names the new handle for the log line.
uint32_t addKey(Context& c, std::shared_ptr<KeyObj> k, uint64_t* ph, std::string& note) {
    uint64_t h = newHandle();
    c.keys[h] = std::move(k);
    *ph = h;
    note = fmt("key=0x%llx", static_cast<unsigned long long>(h));
    return 0;
}

// A random 32-byte key and 8-byte IV; null when the random generator fails.
std::shared_ptr<KeyObj> newSessionKey() {
    auto k = std::make_shared<KeyObj>();
    if (!random(k->key, 32) || !random(k->iv, 8)) return nullptr;
    return k;
}

// KCSP_ALG_SESSION makes a session key owned by the context. A key-pair algorithm adds a record
// with flag 1 to the container, saves the container and returns the record id as the handle, so
// that key lives in the container and not in keys.
uint32_t genKey(uint64_t hProv, uint32_t alg, uint64_t* ph, std::string& note) {
    Context* c = context(hProv);
    if (!c) return kErrBadUid;
    if (!ph) return kErrInvalidParameter;
    if (alg == KCSP_ALG_SESSION) {
        auto k = newSessionKey();
        return k ? addKey(*c, k, ph, note) : kErrFail;
    }
    if (kindOfAlg(alg) == kNoKind) return kErrBadAlgid;
    if (!c->cont) return kErrBadKeyset;
    Pkey key = generateKeyPair();
    if (!key) return kErrFail;
    Record& r = c->cont->add(alg, 1, key);
    uint64_t id = r.id();
    if (!c->cont->save()) return kErrFail;
    *ph = id;
    note = fmt("key=0x%llx", static_cast<unsigned long long>(id));
    return 0;
}

uint32_t getKeyParamValue(uint64_t hProv, uint64_t hKey, uint32_t param, uint8_t* data, uint32_t* len);

// A key parameter with the length the tests may have it misstate.
uint32_t getKeyParam(uint64_t hProv, uint64_t hKey, uint32_t param, uint8_t* data, uint32_t* len) {
    // Only successful calls with a buffer are misstated, so size queries still state the true
    // size. The stated length can then differ from the bytes written, to exercise callers that
    // trust it.
    const uint32_t err = getKeyParamValue(hProv, hKey, param, data, len);
    if (err || !data) return err;
    std::lock_guard<std::mutex> lock(g_testMutex);
    auto it = g_misstated.find(param);
    if (it != g_misstated.end()) *len = it->second;
    return 0;
}

// ALGID is answered for every key, session keys included. Other parameters need a record or an
// imported public key, whose certificate fields live in info. An absent field gives NotFound
// rather than an empty value.
uint32_t getKeyParamValue(uint64_t hProv, uint64_t hKey, uint32_t param, uint8_t* data, uint32_t* len) {
    Context* c = context(hProv);
    if (!c) return kErrBadUid;
    if (!len) return kErrInvalidParameter;
    KeyRef k = findKey(*c, hKey);
    if (!k.obj && !k.rec) return kErrBadKey;
    if (param == KCSP_KP_ALGID) return putU32(k.rec ? k.rec->alg : k.obj->alg, data, len);
    if (k.obj && k.obj->type == KeyObj::kSession) return kErrBadType;
    const Record& r = k.rec ? *k.rec : k.obj->info;
    auto need = [](bool have) { return have ? 0u : kErrNotFound; };
    switch (param) {
    case KCSP_KP_CERTIFICATE:
        if (uint32_t e = need(!r.cert.empty())) return e;
        return put(r.cert, data, len);
    case KCSP_KP_CA_CERTIFICATE:
        if (uint32_t e = need(!r.ca.empty())) return e;
        return put(r.ca, data, len);
    case KCSP_KP_SERIAL:
        if (uint32_t e = need(!r.serial.empty())) return e;
        return put(r.serial, data, len);
    case KCSP_KP_NOT_BEFORE:
        if (uint32_t e = need(!r.notBefore.empty())) return e;
        return putText(r.notBefore, data, len);
    case KCSP_KP_NOT_AFTER:
        if (uint32_t e = need(!r.notAfter.empty())) return e;
        return putText(r.notAfter, data, len);
    case KCSP_KP_SUBJECT:
        // SUBJECT is refused without a certificate even if a subject string is set.
        if (uint32_t e = need(!r.cert.empty())) return e;
        return putText(r.subject, data, len);
    default:
        return kErrBadType;
    }
}

uint32_t setKeyParam(uint64_t hProv, uint64_t hKey, uint32_t param, const uint8_t* data) {
    Context* c = context(hProv);
    if (!c) return kErrBadUid;
    KeyRef k = findKey(*c, hKey);
    if (!k.obj && !k.rec) return kErrBadKey;
    switch (param) {
    // MAKE_CURRENT changes only this context's selection, not the container's current key.
    case KCSP_KP_MAKE_CURRENT:
        if (!k.rec || k.rec->flag != 0 || k.rec->kind() == kNoKind) return kErrBadKey;
        c->selected[k.rec->kind()] = k.rec->num;
        return 0;
    // The data comes without a length. matchSerialOrValue reads only as far as it must to pick a
    // usable record of hKey's kind, and that record, not necessarily hKey, becomes selected.
    case KCSP_KP_SERIAL: {
        if (!data) return kErrInvalidParameter;
        if (!k.rec || k.rec->kind() == kNoKind) return kErrBadKey;
        Record* m = matchSerialOrValue(*c, k.rec->kind(), data);
        if (!m) return kErrNotFound;
        c->selected[m->kind()] = m->num;
        return 0;
    }
    case KCSP_KP_CERTIFICATE:
    case KCSP_KP_CA_CERTIFICATE: {
        if (!data) return kErrInvalidParameter;
        if (!k.rec) return kErrBadKey;
        // Certificates come without a length, so it is read from the DER header and only that many
        // bytes are copied.
        size_t n = derLength(data);
        if (!n) return kErrBadData;
        Bytes der(data, data + n);
        // A CA certificate is only checked to parse, then kept on hKey's record.
        if (param == KCSP_KP_CA_CERTIFICATE) {
            const unsigned char* p = der.data();
            Cert x(d2i_X509(nullptr, &p, static_cast<long>(n)));
            if (!x) return kErrBadData;
            k.rec->ca = der;
            return c->cont->save() ? 0 : kErrFail;
        }
        // A user certificate goes to the record whose key pair equals the certificate's public
        // key, which need not be hKey. With several equal keys, the last record wins.
        Record parsed;
        if (!parsed.setCertificate(der)) return kErrBadData;
        const unsigned char* p = der.data();
        Cert x(d2i_X509(nullptr, &p, static_cast<long>(n)));
        Pkey certKey = x ? certificatePublicKey(x.get(), nullptr) : nullptr;
        Record* target = nullptr;
        for (auto& r : c->cont->records)
            if (certKey && samePublicKey(r.key.get(), certKey.get())) target = &r;
        if (!target) return kErrBadPublicKey;
        target->setCertificate(der);
        // A generated key with flag 1 becomes usable once its certificate arrives, and it becomes
        // the container's current key of its kind.
        if (target->flag == 1) {
            target->flag = 0;
            c->cont->current[target->kind()] = target->num;
        }
        return c->cont->save() ? 0 : kErrFail;
    }
    default:
        return kErrBadType;
    }
}

// PUBLIC gives the public-key blob of a record or imported key. SESSION wraps a session key for
// hPub's public key. REQUEST makes a certificate request for hKey's record, signed by hPub's
// record. The blob is built before the size protocol runs, so a size query does the full work,
// including a fresh UKM.
uint32_t exportKey(uint64_t hProv, uint64_t hKey, uint64_t hPub, uint32_t type, uint8_t* data, uint32_t* len) {
    Context* c = context(hProv);
    if (!c) return kErrBadUid;
    if (!len) return kErrInvalidParameter;
    KeyRef k = findKey(*c, hKey);
    if (!k.obj && !k.rec) return kErrBadKey;
    Bytes blob;
    switch (type) {
    case KCSP_BLOB_PUBLIC:
        if (!k.publicKey() || (k.obj && k.obj->type == KeyObj::kSession)) return kErrBadKey;
        blob = publicBlob(k.publicKey(), k.rec ? k.rec->alg : k.obj->alg);
        break;
    case KCSP_BLOB_SESSION: {
        if (!k.obj || k.obj->type != KeyObj::kSession) return kErrBadKey;
        KeyRef p = findKey(*c, hPub);
        if (!p.publicKey() || (p.obj && p.obj->type == KeyObj::kSession)) return kErrBadPublicKey;
        if (uint32_t e = wrapSessionKey(*c, *k.obj, p.publicKey(), blob)) return e;
        break;
    }
    case KCSP_BLOB_REQUEST: {
        KeyRef s = findKey(*c, hPub);
        if (!k.rec || !s.rec) return kErrBadKey;
        // hKey is the subject and hPub the signer; both must be container records.
        if (uint32_t e = certificateRequest(*k.rec, *s.rec, blob)) return e;
        break;
    }
    default:
        return kErrBadType;
    }
    if (blob.empty()) return kErrFail;
    return put(blob, data, len);
}

// With hPub, the data is a session blob from hPub's owner. Without it, the data is a public key
// whose first byte picks the shape: 0x30 for DER (a certificate if it parses as one, else SPKI), a
// public-key blob whose algorithm replaces the default, or anything else passed to
// decodePublicKey.
uint32_t importKey(uint64_t hProv, const uint8_t* data, uint32_t n, uint64_t hPub, uint64_t* ph,
                   std::string& note) {
    Context* c = context(hProv);
    if (!c) return kErrBadUid;
    if (!data || !n || !ph) return kErrInvalidParameter;
    auto k = std::make_shared<KeyObj>();
    if (hPub) {
        KeyRef p = findKey(*c, hPub);
        if (!p.publicKey() || (p.obj && p.obj->type == KeyObj::kSession)) return kErrBadPublicKey;
        if (uint32_t e = unwrapSessionKey(*c, data, n, p.publicKey(), *k)) return e;
        return addKey(*c, k, ph, note);
    }
    k->type = KeyObj::kPublic;
    k->alg = KCSP_ALG_SIG_A;
    if (data[0] == 0x30) {
        const unsigned char* p = data;
        Cert x(d2i_X509(nullptr, &p, static_cast<long>(n)));
        if (x) {
            k->pub = certificatePublicKey(x.get(), &k->gost2001);
            // The certificate is kept so that key parameters such as SUBJECT or SERIAL can be read
            // from the imported key.
            k->info.setCertificate(Bytes(data, data + n));
        } else {
            k->pub = decodePublicKey(data, n, &k->gost2001);
        }
    } else if (data[0] == KCSP_BLOB_PUBLIC && n > 8 && data[1] == 1) {
        k->alg = data[4] | data[5] << 8 | data[6] << 16 | static_cast<uint32_t>(data[7]) << 24;
        k->pub = decodePublicKey(data + 8, n - 8, &k->gost2001);
    } else {
        k->pub = decodePublicKey(data, n, &k->gost2001);
    }
    if (!k->pub) return kErrBadData;
    return addKey(*c, k, ph, note);
}

uint32_t createHash(uint64_t hProv, uint32_t alg, uint64_t hKey, uint64_t* ph, std::string& note) {
    Context* c = context(hProv);
    if (!c) return kErrBadUid;
    if (!ph) return kErrInvalidParameter;
    auto h = std::make_shared<HashObj>();
    h->alg = alg;
    h->main.reset(EVP_MD_CTX_new());
    if (!h->main) return kErrNoMemory;
    bool ok = false;
    switch (alg) {
    case KCSP_ALG_DIGEST:
        ok = EVP_DigestInit_ex(h->main.get(), digestStreebog256(), nullptr);
        break;
    case KCSP_ALG_DIGEST_B:
        ok = EVP_DigestInit_ex(h->main.get(), digestGost94(), nullptr);
        break;
    case KCSP_ALG_DIGEST_K:
        h->second.reset(EVP_MD_CTX_new());
        ok = h->second && EVP_DigestInit_ex(h->main.get(), digestStreebog256(), nullptr) &&
             EVP_DigestInit_ex(h->second.get(), digestGost94(), nullptr);
        break;
    case KCSP_ALG_MAC: {
        KeyRef k = findKey(*c, hKey);
        // A MAC hash needs a session key handle of this context.
        if (!k.obj || k.obj->type != KeyObj::kSession) return kErrBadKey;
        ok = EVP_DigestInit_ex(h->main.get(), digestMac(), nullptr) && setMacKey(h->main.get(), k.obj->key);
        break;
    }
    default:
        return kErrBadAlgid;
    }
    // A digest the engine does not supply makes DigestInit fail, giving Fail, and no handle is
    // made.
    if (!ok) return kErrFail;
    uint64_t handle = newHandle();
    c->hashes[handle] = h;
    *ph = handle;
    note = fmt("hash=0x%llx", static_cast<unsigned long long>(handle));
    return 0;
}

// An ended hash refuses data with BadHashState. n == 0 succeeds even with null data. Both contexts
// of a dual hash get the same bytes.
uint32_t hashData(HashObj& h, const uint8_t* data, uint32_t n) {
    if (h.finished) return kErrBadHashState;
    if (!n) return 0;
    if (!data) return kErrInvalidParameter;
    if (!EVP_DigestUpdate(h.main.get(), data, n)) return kErrFail;
    if (h.second && !EVP_DigestUpdate(h.second.get(), data, n)) return kErrFail;
    return 0;
}

// Signs the hash value with the current key of kind spec. The 64-byte size is answered before the
// hash is ended, so a size query leaves it open for more data.
uint32_t signHash(Context& c, HashObj& h, uint32_t spec, uint8_t* sig, uint32_t* len) {
    if (!len) return kErrInvalidParameter;
    Record* key = currentRecord(c, spec);
    if (!key) return kErrNoKey;
    if (h.alg == KCSP_ALG_MAC) return kErrBadAlgid;
    if (!sig) {
        *len = 64;
        return 0;
    }
    if (*len < 64) {
        *len = 64;
        return kErrMoreData;
    }
    // Signing ends the hash, so no more data can be added afterwards.
    if (!endHash(h)) return kErrFail;
    Bytes s = sign(key->key.get(), h.value);
    if (s.size() != 64) return kErrFail;
    // The engine gives s then r, each big-endian. Reversing the whole 64 bytes gives r then s,
    // each little-endian.
    std::reverse(s.begin(), s.end());
    return put(s, sig, len);
}

// The caller's signature is reversed back to the engine's order, and the hash is only peeked at,
// not ended.
uint32_t verifySignature(Context& c, HashObj& h, const uint8_t* sig, uint32_t n, uint64_t hPub) {
    KeyRef k = findKey(c, hPub);
    if (!k.publicKey() || (k.obj && k.obj->type == KeyObj::kSession)) return kErrBadKey;
    if (!sig || n != 64) return kErrBadSignature;
    if (h.alg == KCSP_ALG_MAC) return kErrBadAlgid;
    Bytes s(sig, sig + n);
    std::reverse(s.begin(), s.end());
    std::vector<Bytes> candidates(1);
    if (!peekValue(h, candidates[0])) return kErrFail;
    // An open dual hash offers both values, the 34.11-94 one first for a 2001 key. A finished hash
    // offers only its stored value.
    if (h.alg == KCSP_ALG_DIGEST_K && !h.finished) {
        candidates.emplace_back();
        if (!finalCopy(h.second.get(), candidates[1])) return kErrFail;
        if (k.obj && k.obj->gost2001) std::swap(candidates[0], candidates[1]);
    }
    for (const Bytes& d : candidates)
        if (verify(k.publicKey(), d, s)) return 0;
    return kErrBadSignature;
}

// Resolves the context and hash handles for an entry point; unknown ones give BadUid and BadHash.
template <typename F>
uint32_t withHash(uint64_t hProv, uint64_t hHash, F f) {
    Context* c = context(hProv);
    if (!c) return kErrBadUid;
    HashObj* h = findHash(*c, hHash);
    if (!h) return kErrBadHash;
    return f(*c, *h);
}

// An unknown key gives BadKey, while a known key that is not a session key, a record or a public
// key, gives BadType.
template <typename F>
uint32_t withSessionKey(uint64_t hProv, uint64_t hKey, F f) {
    Context* c = context(hProv);
    if (!c) return kErrBadUid;
    KeyRef k = findKey(*c, hKey);
    if (!k.obj && !k.rec) return kErrBadKey;
    if (!k.obj || k.obj->type != KeyObj::kSession) return kErrBadType;
    return f(*c, *k.obj);
}

std::string h64(uint64_t v) { return fmt("0x%llx", static_cast<unsigned long long>(v)); }

}  // namespace
}  // namespace standin

using namespace standin;

// ---- exported entry points --------------------------------------------------------------

extern "C" {

// Arms the exit release on every acquire, outside run and g_mutex; the static inside is built only
// once.
STANDIN_EXPORT KCSP_BOOL CPAcquireContext(KCSP_HANDLE* phProv, const char* container, uint32_t flags,
                                          void* /*vtable*/) {
    armExitRelease();
    return run("CPAcquireContext", fmt("container=%s flags=0x%x", container ? container : "(null)", flags),
               [&](std::string& note) { return acquire(phProv, container, flags, note); });
}

STANDIN_EXPORT KCSP_BOOL CPGetProvParam(KCSP_HANDLE hProv, uint32_t param, uint8_t* data, uint32_t* len,
                                        uint32_t flags) {
    if (param == KCSP_PP_LAST_ERROR) {
        // Per thread and without a context: read before run() could change it.
        uint32_t last = t_lastError;
        return run("CPGetProvParam", fmt("ctx=%s p=55", h64(hProv).c_str()),
                   [&](std::string&) { return putU32(last, data, len); });
    }
    return run("CPGetProvParam", fmt("ctx=%s p=%u flags=%u%s", h64(hProv).c_str(), param, flags, data ? "" : " null"),
               [&](std::string&) { return getProvParam(hProv, param, data, len, flags); });
}

STANDIN_EXPORT KCSP_BOOL CPReleaseContext(KCSP_HANDLE hProv, uint32_t flags) {
    return run("CPReleaseContext", fmt("ctx=%s", h64(hProv).c_str()),
               [&](std::string&) { return releaseContext(hProv); });
}

STANDIN_EXPORT KCSP_BOOL CPSetProvParam(KCSP_HANDLE hProv, uint32_t param, const uint8_t* data, uint32_t flags) {
    return run("CPSetProvParam", fmt("ctx=%s p=0x%x", h64(hProv).c_str(), param),
               [&](std::string&) { return setProvParam(param, data); });
}

// Ends the hash and takes its 32-byte value as the key and the first 8 bytes of Streebog-256 of
// that key as the IV, so the same hashed data always derives the same key and IV. A MAC hash, with
// 4 bytes, gives BadHash.
STANDIN_EXPORT KCSP_BOOL CPDeriveKey(KCSP_HANDLE hProv, uint32_t alg, KCSP_HANDLE hHash, uint32_t flags,
                                     KCSP_HANDLE* phKey) {
    return run("CPDeriveKey", fmt("ctx=%s alg=0x%x hash=%s", h64(hProv).c_str(), alg, h64(hHash).c_str()),
               [&](std::string& note) {
                   return withHash(hProv, hHash, [&](Context& c, HashObj& h) -> uint32_t {
                       if (alg != KCSP_ALG_SESSION) return kErrBadAlgid;
                       if (!phKey) return kErrInvalidParameter;
                       if (!endHash(h) || h.value.size() != 32) return kErrBadHash;
                       auto k = std::make_shared<KeyObj>();
                       std::memcpy(k->key, h.value.data(), 32);
                       Bytes d;
                       if (!digest(digestStreebog256(), k->key, 32, d)) return kErrFail;
                       std::memcpy(k->iv, d.data(), 8);
                       return addKey(c, k, phKey, note);
                   });
               });
}

STANDIN_EXPORT KCSP_BOOL CPDestroyKey(KCSP_HANDLE hProv, KCSP_HANDLE hKey) {
    return run("CPDestroyKey", fmt("ctx=%s key=%s", h64(hProv).c_str(), h64(hKey).c_str()), [&](std::string&) {
        Context* c = context(hProv);
        if (!c) return kErrBadUid;
        if (c->keys.erase(hKey)) return 0u;
        // A user key: the handle is the record id, nothing to release.
        return c->cont && c->cont->byId(hKey) ? 0u : kErrBadKey;
    });
}

// Copies only the key and IV. The running cipher states stay with the original, so the copy starts
// at the start state.
STANDIN_EXPORT KCSP_BOOL CPDuplicateKey(KCSP_HANDLE hProv, KCSP_HANDLE hKey, uint32_t* /*reserved*/, uint32_t flags,
                                        KCSP_HANDLE* phKey) {
    return run("CPDuplicateKey", fmt("ctx=%s key=%s", h64(hProv).c_str(), h64(hKey).c_str()),
               [&](std::string& note) {
                   return withSessionKey(hProv, hKey, [&](Context& c, KeyObj& k) -> uint32_t {
                       if (!phKey) return kErrInvalidParameter;
                       auto d = std::make_shared<KeyObj>();
                       std::memcpy(d->key, k.key, 32);
                       std::memcpy(d->iv, k.iv, 8);
                       return addKey(c, d, phKey, note);
                   });
               });
}

STANDIN_EXPORT KCSP_BOOL CPExportKey(KCSP_HANDLE hProv, KCSP_HANDLE hKey, KCSP_HANDLE hPubKey, uint32_t blobType,
                                     uint32_t flags, uint8_t* data, uint32_t* len) {
    return run("CPExportKey",
               fmt("ctx=%s key=%s pub=%s type=%u", h64(hProv).c_str(), h64(hKey).c_str(), h64(hPubKey).c_str(),
                   blobType),
               [&](std::string&) { return exportKey(hProv, hKey, hPubKey, blobType, data, len); });
}

STANDIN_EXPORT KCSP_BOOL CPGenKey(KCSP_HANDLE hProv, uint32_t alg, uint32_t flags, KCSP_HANDLE* phKey) {
    return run("CPGenKey", fmt("ctx=%s alg=0x%x flags=0x%x", h64(hProv).c_str(), alg, flags),
               [&](std::string& note) { return genKey(hProv, alg, phKey, note); });
}

// len 0 succeeds even with a null buffer.
STANDIN_EXPORT KCSP_BOOL CPGenRandom(KCSP_HANDLE hProv, uint32_t len, uint8_t* buffer) {
    return run("CPGenRandom", fmt("ctx=%s len=%u", h64(hProv).c_str(), len), [&](std::string&) {
        if (!context(hProv)) return kErrBadUid;
        if (len && !buffer) return kErrInvalidParameter;
        return random(buffer, len) ? 0u : kErrFail;
    });
}

STANDIN_EXPORT KCSP_BOOL CPGetKeyParam(KCSP_HANDLE hProv, KCSP_HANDLE hKey, uint32_t param, uint8_t* data,
                                       uint32_t* len, uint32_t flags) {
    return run("CPGetKeyParam",
               fmt("ctx=%s key=%s p=%u%s", h64(hProv).c_str(), h64(hKey).c_str(), param, data ? "" : " null"),
               [&](std::string&) { return getKeyParam(hProv, hKey, param, data, len); });
}

// Returns the record id of the current key of keySpec. Nothing is added to the context, so there
// is nothing to destroy.
STANDIN_EXPORT KCSP_BOOL CPGetUserKey(KCSP_HANDLE hProv, uint32_t keySpec, KCSP_HANDLE* phKey) {
    return run("CPGetUserKey", fmt("ctx=%s spec=%u", h64(hProv).c_str(), keySpec), [&](std::string& note) {
        Context* c = context(hProv);
        if (!c) return kErrBadUid;
        if (!phKey) return kErrInvalidParameter;
        Record* r = currentRecord(*c, keySpec);
        if (!r) return kErrNoKey;
        *phKey = r->id();
        note = "key=" + h64(r->id());
        return 0u;
    });
}

STANDIN_EXPORT KCSP_BOOL CPImportKey(KCSP_HANDLE hProv, const uint8_t* data, uint32_t len, KCSP_HANDLE hPubKey,
                                     uint32_t flags, KCSP_HANDLE* phKey) {
    return run("CPImportKey", fmt("ctx=%s len=%u pub=%s", h64(hProv).c_str(), len, h64(hPubKey).c_str()),
               [&](std::string& note) { return importKey(hProv, data, len, hPubKey, phKey, note); });
}

STANDIN_EXPORT KCSP_BOOL CPSetKeyParam(KCSP_HANDLE hProv, KCSP_HANDLE hKey, uint32_t param, const uint8_t* data,
                                       uint32_t flags) {
    return run("CPSetKeyParam", fmt("ctx=%s key=%s p=%u", h64(hProv).c_str(), h64(hKey).c_str(), param),
               [&](std::string&) { return setKeyParam(hProv, hKey, param, data); });
}

// Decrypts first and then hashes the result; CPEncrypt hashes before it encrypts, so both feed the
// plaintext to the hash.
STANDIN_EXPORT KCSP_BOOL CPDecrypt(KCSP_HANDLE hProv, KCSP_HANDLE hKey, KCSP_HANDLE hHash, KCSP_BOOL final,
                                   uint32_t flags, uint8_t* data, uint32_t* len) {
    return run("CPDecrypt",
               fmt("ctx=%s key=%s final=%d len=%u", h64(hProv).c_str(), h64(hKey).c_str(), final, len ? *len : 0),
               [&](std::string&) {
                   return withSessionKey(hProv, hKey, [&](Context& c, KeyObj& k) -> uint32_t {
                       if (!len || (*len && !data)) return kErrInvalidParameter;
                       HashObj* h = hHash ? findHash(c, hHash) : nullptr;
                       if (hHash && !h) return kErrBadHash;
                       if (uint32_t e = crypt(k, false, final != 0, data, *len)) return e;
                       return h ? hashData(*h, data, *len) : 0u;
                   });
               });
}

STANDIN_EXPORT KCSP_BOOL CPEncrypt(KCSP_HANDLE hProv, KCSP_HANDLE hKey, KCSP_HANDLE hHash, KCSP_BOOL final,
                                   uint32_t flags, uint8_t* data, uint32_t* len, uint32_t bufLen) {
    return run("CPEncrypt",
               fmt("ctx=%s key=%s final=%d len=%u", h64(hProv).c_str(), h64(hKey).c_str(), final, len ? *len : 0),
               [&](std::string&) {
                   return withSessionKey(hProv, hKey, [&](Context& c, KeyObj& k) -> uint32_t {
                       if (!len || (*len && !data)) return kErrInvalidParameter;
                       // CFB keeps the length, so the buffer only needs to hold the input.
                       if (*len > bufLen) return kErrBadLen;
                       HashObj* h = hHash ? findHash(c, hHash) : nullptr;
                       if (hHash && !h) return kErrBadHash;
                       if (h)
                           if (uint32_t e = hashData(*h, data, *len)) return e;
                       return crypt(k, true, final != 0, data, *len);
                   });
               });
}

STANDIN_EXPORT KCSP_BOOL CPCreateHash(KCSP_HANDLE hProv, uint32_t alg, KCSP_HANDLE hKey, uint32_t flags,
                                      KCSP_HANDLE* phHash) {
    return run("CPCreateHash", fmt("ctx=%s alg=0x%x key=%s", h64(hProv).c_str(), alg, h64(hKey).c_str()),
               [&](std::string& note) { return createHash(hProv, alg, hKey, phHash, note); });
}

STANDIN_EXPORT KCSP_BOOL CPDestroyHash(KCSP_HANDLE hProv, KCSP_HANDLE hHash) {
    return run("CPDestroyHash", fmt("ctx=%s hash=%s", h64(hProv).c_str(), h64(hHash).c_str()), [&](std::string&) {
        Context* c = context(hProv);
        if (!c) return kErrBadUid;
        return c->hashes.erase(hHash) ? 0u : kErrBadHash;
    });
}

// Copies the running contexts and any ended value, so the two hashes carry on independently from
// the same point.
STANDIN_EXPORT KCSP_BOOL CPDuplicateHash(KCSP_HANDLE hProv, KCSP_HANDLE hHash, uint32_t* /*reserved*/,
                                         uint32_t flags, KCSP_HANDLE* phHash) {
    return run("CPDuplicateHash", fmt("ctx=%s hash=%s", h64(hProv).c_str(), h64(hHash).c_str()),
               [&](std::string& note) {
                   return withHash(hProv, hHash, [&](Context& c, HashObj& h) -> uint32_t {
                       if (!phHash) return kErrInvalidParameter;
                       auto d = std::make_shared<HashObj>();
                       d->alg = h.alg;
                       d->finished = h.finished;
                       d->value = h.value;
                       d->main.reset(EVP_MD_CTX_new());
                       if (!d->main || !EVP_MD_CTX_copy_ex(d->main.get(), h.main.get())) return kErrFail;
                       if (h.second) {
                           d->second.reset(EVP_MD_CTX_new());
                           if (!d->second || !EVP_MD_CTX_copy_ex(d->second.get(), h.second.get())) return kErrFail;
                       }
                       uint64_t handle = newHandle();
                       c.hashes[handle] = d;
                       *phHash = handle;
                       note = "hash=" + h64(handle);
                       return 0u;
                   });
               });
}

STANDIN_EXPORT KCSP_BOOL CPGetHashParam(KCSP_HANDLE hProv, KCSP_HANDLE hHash, uint32_t param, uint8_t* data,
                                        uint32_t* len, uint32_t flags) {
    return run("CPGetHashParam", fmt("ctx=%s hash=%s p=%u", h64(hProv).c_str(), h64(hHash).c_str(), param),
               [&](std::string&) {
                   return withHash(hProv, hHash, [&](Context&, HashObj& h) -> uint32_t {
                       // Parameter 1 answers the algorithm and 4 the value size: 4 bytes for a MAC
                       // and 32 otherwise.
                       if (param == 1) return putU32(h.alg, data, len);
                       if (param == 4) return putU32(h.alg == KCSP_ALG_MAC ? 4 : 32, data, len);
                       if (param != KCSP_HP_HASHVAL) return kErrBadType;
                       if (!len) return kErrInvalidParameter;
                       // A size query answers the expected size without ending the hash; reading
                       // the value ends it.
                       if (!data) return put(nullptr, h.alg == KCSP_ALG_MAC ? 4 : 32, data, len);
                       if (!endHash(h)) return kErrFail;
                       return put(h.value, data, len);
                   });
               });
}

STANDIN_EXPORT KCSP_BOOL CPHashData(KCSP_HANDLE hProv, KCSP_HANDLE hHash, const uint8_t* data, uint32_t len,
                                    uint32_t flags) {
    return run("CPHashData", fmt("ctx=%s hash=%s len=%u", h64(hProv).c_str(), h64(hHash).c_str(), len),
               [&](std::string&) {
                   return withHash(hProv, hHash, [&](Context&, HashObj& h) { return hashData(h, data, len); });
               });
}

#ifndef STANDIN_WITHOUT_HASH_SESSION_KEY
// Left out of one test build, to show how the binding refuses an incomplete provider.
STANDIN_EXPORT KCSP_BOOL CPHashSessionKey(KCSP_HANDLE hProv, KCSP_HANDLE hHash, KCSP_HANDLE hKey, uint32_t flags) {
    // Feeds the 32 raw key bytes of a session key into the hash.
    return run("CPHashSessionKey", fmt("ctx=%s hash=%s key=%s", h64(hProv).c_str(), h64(hHash).c_str(), h64(hKey).c_str()),
               [&](std::string&) {
                   return withHash(hProv, hHash, [&](Context& c, HashObj& h) -> uint32_t {
                       KeyRef k = findKey(c, hKey);
                       if (!k.obj || k.obj->type != KeyObj::kSession) return kErrBadKey;
                       return hashData(h, k.obj->key, 32);
                   });
               });
}

#endif

// Sets the value directly and marks the hash ended, for example so that a digest computed
// elsewhere can be signed. Exactly 4 or 32 bytes are read from data, by the hash's algorithm.
STANDIN_EXPORT KCSP_BOOL CPSetHashParam(KCSP_HANDLE hProv, KCSP_HANDLE hHash, uint32_t param, const uint8_t* data,
                                        uint32_t flags) {
    return run("CPSetHashParam", fmt("ctx=%s hash=%s p=%u", h64(hProv).c_str(), h64(hHash).c_str(), param),
               [&](std::string&) {
                   return withHash(hProv, hHash, [&](Context&, HashObj& h) -> uint32_t {
                       if (param != KCSP_HP_HASHVAL) return kErrBadType;
                       if (!data) return kErrInvalidParameter;
                       h.value.assign(data, data + (h.alg == KCSP_ALG_MAC ? 4 : 32));
                       h.finished = true;
                       return 0u;
                   });
               });
}

STANDIN_EXPORT KCSP_BOOL CPSignHash(KCSP_HANDLE hProv, KCSP_HANDLE hHash, uint32_t keySpec, const char* /*desc*/,
                                    uint32_t flags, uint8_t* signature, uint32_t* len) {
    return run("CPSignHash", fmt("ctx=%s hash=%s spec=%u", h64(hProv).c_str(), h64(hHash).c_str(), keySpec),
               [&](std::string&) {
                   return withHash(hProv, hHash,
                                   [&](Context& c, HashObj& h) { return signHash(c, h, keySpec, signature, len); });
               });
}

STANDIN_EXPORT KCSP_BOOL CPVerifySignature(KCSP_HANDLE hProv, KCSP_HANDLE hHash, const uint8_t* signature,
                                           uint32_t len, KCSP_HANDLE hPubKey, const char* /*desc*/, uint32_t flags) {
    return run("CPVerifySignature",
               fmt("ctx=%s hash=%s len=%u pub=%s", h64(hProv).c_str(), h64(hHash).c_str(), len, h64(hPubKey).c_str()),
               [&](std::string&) {
                   return withHash(hProv, hHash, [&](Context& c, HashObj& h) {
                       return verifySignature(c, h, signature, len, hPubKey);
                   });
               });
}

// ---- settings and test hooks ------------------------------------------------------------

STANDIN_EXPORT void standin_set_root(const char* dir) {
    // Takes g_mutex because acquire reads g_root inside run's work.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_root = dir ? dir : "";
}

STANDIN_EXPORT void standin_set_version(uint32_t version) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_version = version;
}

STANDIN_EXPORT void standin_set_default_container(const char* name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (name && Container::validName(name)) g_defaultContainer = name;
}

// Replaces any fault for the same name. The name must be the one run logs, such as "CPGenKey".
STANDIN_EXPORT void standin_fault(const char* name, uint32_t error, int skip, int times) {
    std::lock_guard<std::mutex> lock(g_testMutex);
    g_faults[name] = Fault{error, skip, times};
}

STANDIN_EXPORT void standin_clear_faults(void) {
    std::lock_guard<std::mutex> lock(g_testMutex);
    g_faults.clear();
    g_misstated.clear();
}

// A negative len removes the misstatement, and values above UINT32_MAX are clamped.
STANDIN_EXPORT void standin_misstate_length(uint32_t param, int64_t len) {
    std::lock_guard<std::mutex> lock(g_testMutex);
    if (len < 0)
        g_misstated.erase(param);
    else
        g_misstated[param] = static_cast<uint32_t>(std::min<int64_t>(len, UINT32_MAX));
}

STANDIN_EXPORT void standin_log_enable(int on) {
    std::lock_guard<std::mutex> lock(g_testMutex);
    g_logOn = on != 0;
}

STANDIN_EXPORT void standin_log_clear(void) {
    std::lock_guard<std::mutex> lock(g_testMutex);
    g_log.clear();
}

STANDIN_EXPORT size_t standin_log_count(void) {
    std::lock_guard<std::mutex> lock(g_testMutex);
    return g_log.size();
}

// Copies at most n-1 bytes plus a NUL and returns the full length, so passing n = 0 sizes a buffer
// and a larger result shows truncation. An index out of range returns 0.
STANDIN_EXPORT size_t standin_log_line(size_t i, char* buf, size_t n) {
    std::lock_guard<std::mutex> lock(g_testMutex);
    if (i >= g_log.size()) return 0;
    const std::string& s = g_log[i];
    if (buf && n) {
        size_t m = std::min(n - 1, s.size());
        std::memcpy(buf, s.data(), m);
        buf[m] = 0;
    }
    return s.size();
}

// Counts the key and hash handles that open contexts own; container records are not counted.
STANDIN_EXPORT size_t standin_live_handles(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    size_t n = 0;
    for (const auto& c : g_contexts) n += c.second->keys.size() + c.second->hashes.size();
    return n;
}

}  // extern "C"

// The entry points have exactly the types of the shared header.
static_assert(std::is_same<decltype(&CPAcquireContext), KCSP_CPAcquireContext_fn>::value, "");
static_assert(std::is_same<decltype(&CPGetProvParam), KCSP_CPGetProvParam_fn>::value, "");
static_assert(std::is_same<decltype(&CPReleaseContext), KCSP_CPReleaseContext_fn>::value, "");
static_assert(std::is_same<decltype(&CPSetProvParam), KCSP_CPSetProvParam_fn>::value, "");
static_assert(std::is_same<decltype(&CPDeriveKey), KCSP_CPDeriveKey_fn>::value, "");
static_assert(std::is_same<decltype(&CPDestroyKey), KCSP_CPDestroyKey_fn>::value, "");
static_assert(std::is_same<decltype(&CPDuplicateKey), KCSP_CPDuplicateKey_fn>::value, "");
static_assert(std::is_same<decltype(&CPExportKey), KCSP_CPExportKey_fn>::value, "");
static_assert(std::is_same<decltype(&CPGenKey), KCSP_CPGenKey_fn>::value, "");
static_assert(std::is_same<decltype(&CPGenRandom), KCSP_CPGenRandom_fn>::value, "");
static_assert(std::is_same<decltype(&CPGetKeyParam), KCSP_CPGetKeyParam_fn>::value, "");
static_assert(std::is_same<decltype(&CPGetUserKey), KCSP_CPGetUserKey_fn>::value, "");
static_assert(std::is_same<decltype(&CPImportKey), KCSP_CPImportKey_fn>::value, "");
static_assert(std::is_same<decltype(&CPSetKeyParam), KCSP_CPSetKeyParam_fn>::value, "");
static_assert(std::is_same<decltype(&CPDecrypt), KCSP_CPDecrypt_fn>::value, "");
static_assert(std::is_same<decltype(&CPEncrypt), KCSP_CPEncrypt_fn>::value, "");
static_assert(std::is_same<decltype(&CPCreateHash), KCSP_CPCreateHash_fn>::value, "");
static_assert(std::is_same<decltype(&CPDestroyHash), KCSP_CPDestroyHash_fn>::value, "");
static_assert(std::is_same<decltype(&CPDuplicateHash), KCSP_CPDuplicateHash_fn>::value, "");
static_assert(std::is_same<decltype(&CPGetHashParam), KCSP_CPGetHashParam_fn>::value, "");
static_assert(std::is_same<decltype(&CPHashData), KCSP_CPHashData_fn>::value, "");
#ifndef STANDIN_WITHOUT_HASH_SESSION_KEY
static_assert(std::is_same<decltype(&CPHashSessionKey), KCSP_CPHashSessionKey_fn>::value, "");
#endif
static_assert(std::is_same<decltype(&CPSetHashParam), KCSP_CPSetHashParam_fn>::value, "");
static_assert(std::is_same<decltype(&CPSignHash), KCSP_CPSignHash_fn>::value, "");
static_assert(std::is_same<decltype(&CPVerifySignature), KCSP_CPVerifySignature_fn>::value, "");
