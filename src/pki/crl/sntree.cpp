// Serial indexes over the AVL tree.
#include "sntree.h"

#include "pki/crl/serial_order.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// A serial reduced to the canonical content octets of the integer it denotes.
struct CanonicalSerial {
    const uint8_t* bytes;
    long len;
    // from_convention points bytes at local, so a copy of this struct would still point into the
    // original's local.
    uint8_t local[5];  // room for a four-octet value written big-endian with a sign octet
};

void strip_sign_octets(CanonicalSerial& s) {
    const zelto::pki::SerialView v = zelto::pki::canonical_serial(s.bytes, s.len);
    s.bytes = v.bytes;
    s.len = v.len;
}

// A null pointer gives length 0, which canonical_serial yields too.
void from_content(CanonicalSerial& s, const uint8_t* p, long len) {
    s.bytes = p;
    s.len = p ? len : 0;
    strip_sign_octets(s);
}

// The INTEGER convention: four octets are a host-order value below 2^32.
void from_convention(CanonicalSerial& s, const uint8_t* p, long len) {
    // Only exactly four octets are read as a number; other lengths are compared as content octets.
    if (!p || len != 4) {
        from_content(s, p, len);
        return;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    s.local[0] = 0;
    // The value is written big-endian after a zero sign octet so a set top bit stays positive.
    // Example: 0x80 gives 00 00 00 00 80, and stripping stops at 00 80 because 80 has its top bit
    // set, leaving length 2.
    for (int i = 0; i < 4; ++i) s.local[1 + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    s.bytes = s.local;
    s.len = 5;
    strip_sign_octets(s);
}

// A shorter canonical serial sorts first, then octets decide.
int compare(const CanonicalSerial& a, const CanonicalSerial& b) {
    return zelto::pki::compare_serials({a.bytes, a.len}, {b.bytes, b.len});
}

bool valid_len(long len) { return len >= 1 && len <= SN_MAX_LEN; }

// Used in copy mode, where Add allocated the serial as well as the record.
void freesn(void* p) {
    SNRecord* r = static_cast<SNRecord*>(p);
    std::free(r->serial);
    std::free(r);
}

// In non-copy mode the serial belongs to the caller, so only the record is freed.
void freesn2(void* p) { std::free(p); }

// Frees only the shallow RevInfo copy made by Add, not the buffers its fields point to.
void freesnf(void* p) { std::free(p); }

int renum_sn(void* data, void* arg) {
    SNRecord* r = static_cast<SNRecord*>(data);
    // Closes the gap left by a removed position: with arg 5, positions 2, 5 and 7 become 2, 5 and
    // 6. Returning 1 keeps the traversal going.
    if (r->position > *static_cast<int*>(arg)) --r->position;
    return 1;
}

struct ArrayFill {
    RevInfo** array;
    int next;
};

int add_to_snf_arr(void* data, void* arg) {
    ArrayFill* fill = static_cast<ArrayFill*>(arg);
    RevInfo* r = static_cast<RevInfo*>(data);
    r->position = fill->next;
    // Filled by an in-order traversal, so the array comes out in serial order with each position
    // equal to its index; it must hold count entries.
    fill->array[fill->next++] = r;
    return 1;
}

}  // namespace

// Both records go through the four-octet convention, so a four-octet serial compares as a
// host-order number, not as its octets.
extern "C" int compsn(void* a, void* b) {
    const SNRecord* x = static_cast<const SNRecord*>(a);
    const SNRecord* y = static_cast<const SNRecord*>(b);
    CanonicalSerial cx, cy;
    from_convention(cx, x->serial, x->length);
    from_convention(cy, y->serial, y->length);
    return compare(cx, cy);
}

extern "C" int compsnf(void* a, void* b) {
    const RevInfo* x = static_cast<const RevInfo*>(a);
    const RevInfo* y = static_cast<const RevInfo*>(b);
    CanonicalSerial cx, cy;
    from_content(cx, x->serial, x->serialLen);
    from_content(cy, y->serial, y->serialLen);
    return compare(cx, cy);
}

TSNTREE::TSNTREE(int copyMode) : count(0), root(nullptr), copy(copyMode) {}

TSNTREE::~TSNTREE() { tree_mung(&root, copy ? freesn : freesn2); }

// Codes: 1 for null serial or negative position, 2 for a bad length, 3 for allocation failure or a
// duplicate.
int TSNTREE::Add(unsigned char* serial, long len, int position) {
    if (!serial || position < 0) return 1;
    if (!valid_len(len)) return 2;
    SNRecord* rec = static_cast<SNRecord*>(std::calloc(1, sizeof(SNRecord)));
    if (!rec) return 3;
    rec->length = static_cast<int>(len);
    rec->position = position;
    if (copy) {
        rec->serial = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(len)));
        if (!rec->serial) {
            std::free(rec);
            return 3;
        }
        std::memcpy(rec->serial, serial, static_cast<size_t>(len));
    } else {
        rec->serial = serial;
    }
    // tree_add answers the already stored record for a duplicate and nullptr on failure; either
    // way the new record is freed and count is left unchanged.
    if (tree_add(&root, compsn, rec, nullptr) != rec) {
        (copy ? freesn : freesn2)(rec);
        return 3;
    }
    ++count;
    return 0;
}

int TSNTREE::Del(unsigned char* serial, long len) {
    if (!serial) return 1;
    if (!valid_len(len)) return 2;
    SNRecord key{serial, static_cast<int>(len), 0};
    // The release function applies to the stored record, never to the stack key; 3 means the
    // serial was not found.
    if (!tree_delete(&root, compsn, &key, copy ? freesn : freesn2)) return 3;
    --count;
    return 0;
}

int TSNTREE::Sch(unsigned char* serial, long len, int* position) {
    if (!serial) return 1;
    if (!valid_len(len)) return 2;
    SNRecord key{serial, static_cast<int>(len), 0};
    SNRecord* found = static_cast<SNRecord*>(tree_srch(&root, compsn, &key));
    if (!found) return 3;
    if (position) *position = found->position;
    return 0;
}

int TSNTREE::Trv(int position) {
    // Positions are not renumbered by Del; a caller passes the removed position here afterwards.
    tree_trav(&root, renum_sn, &position);
    return 0;
}

TSNTREEF::TSNTREEF() : count(0), root(nullptr) {}

TSNTREEF::~TSNTREEF() { tree_mung(&root, freesnf); }

int TSNTREEF::Add(RevInfo* rec) {
    if (!rec) return 1;
    // A shallow copy: the tree owns the struct, while its serial, date and exts pointers are
    // shared with rec.
    RevInfo* copy = static_cast<RevInfo*>(std::malloc(sizeof(RevInfo)));
    if (!copy) return 3;
    *copy = *rec;
    if (tree_add(&root, compsnf, copy, nullptr) != copy) {
        freesnf(copy);
        return 3;
    }
    ++count;
    return 0;
}

RevInfo* TSNTREEF::Sch(unsigned char* serial, long len, int* position) {
    // nullptr covers a null serial, a bad length and a serial not found.
    if (!serial || !valid_len(len)) return nullptr;
    RevInfo key{};
    key.serial = serial;
    key.serialLen = len;
    RevInfo* found = static_cast<RevInfo*>(tree_srch(&root, compsnf, &key));
    if (found && position) *position = found->position;
    return found;
}

int TSNTREEF::Get(RevInfo** array) {
    ArrayFill fill{array, 0};
    // Rewrites every record's position to its index in serial order; always returns 1.
    tree_trav(&root, add_to_snf_arr, &fill);
    return 1;
}
