// Loading a CRL in its four modes, the revoked-serial lookups and the per-entry getters.
//
// In the list modes the revoked list is kept as one primitive value (tag 0x04) holding the
// whole list, so the tree does not grow a node per entry. The tree is assembled element by
// element from the caller's bytes, which are only read; on output the list's tag is put
// back to 0x30 so that the CRL comes out as it was loaded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/asn1/asn1_node.h"
#include "pki/crl/crl_list.h"
#include "pki/crl/crl_time.h"
#include "pki/cert/der_view.h"
#include "pki/crl/serial_order.h"
#include "tcrl.h"

using zelto::pki::child;
using zelto::pki::clen;
using zelto::pki::content;
using zelto::pki::tag;

namespace {

// Returned by GetRevCertDate on every failure, so callers always get a string; it must not be
// written to.
const char kEmpty[] = "";

// A probe in the INTEGER convention written as content octets: a length of 4 is a host-order
// value and becomes its minimal big-endian encoding.
struct ProbeOctets {
    // Points either at the caller's octets or at local, so the probe must stay alive while bytes
    // is in use.
    const unsigned char* bytes;
    long len;
    // Four value octets plus one leading zero when the top bit is set.
    unsigned char local[5];

    ProbeOctets(const unsigned char* serial, long n) : bytes(serial), len(n) {
        // Any length other than 4 is taken as INTEGER content octets already and passed through
        // unchanged.
        if (n != 4) return;
        uint32_t v;
        std::memcpy(&v, serial, 4);
        unsigned char be[4];
        for (int i = 0; i < 4; ++i) be[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
        int skip = 0;
        while (skip < 3 && be[skip] == 0) ++skip;
        int k = 0;
        if (be[skip] & 0x80) local[k++] = 0;
        for (int i = skip; i < 4; ++i) local[k++] = be[i];
        bytes = local;
        len = k;
    }
};

// The serial INTEGER of a tree entry, or null when the entry is no SEQUENCE starting with one.
const TLVNODE* serial_node(const TLVNODE* e) {
    // A null entry, a non-SEQUENCE, or a first element that is missing or not an INTEGER all give
    // null.
    const TLVNODE* s = e && tag(e) == 0x30 ? child(e, 0) : nullptr;
    return s && tag(s) == 0x02 ? s : nullptr;
}

}  // namespace

int TCRL::buildListTree(const unsigned char* der, long len) {
    zelto::pki::ListSpot spot;
    const size_t n = static_cast<size_t>(len);
    // locate_revoked_list gives the list's header offset, header size, content length and the end
    // of the TBS; the list must be a SEQUENCE.
    if (zelto::pki::locate_revoked_list(der, n, false, spot) != CRL_LOCK_OK) return CRL_ERR_FORMAT;
    if (der[spot.header] != 0x30) return CRL_ERR_FORMAT;  // the list must be a SEQUENCE
    zelto::asn1::Header outer, tbsHead;
    if (!zelto::asn1::decode_header(der, n, outer)) return CRL_ERR_FORMAT;
    // This local offset hides the member tbsAt inside this function. The TBS starts right after
    // the outer header, and its content right after its own header.
    const size_t tbsAt = outer.size;
    if (!zelto::asn1::decode_header(der + tbsAt, n - tbsAt, tbsHead)) return CRL_ERR_FORMAT;
    if (addNode(&root, -1, 0x30, 0, nullptr, 1)) return CRL_ERR_FORMAT;
    TLVNODE* t = tbs();
    // Elements of [from, to) appended to parent; the revoked list goes in as one value.
    auto append = [&](TLVNODE* parent, size_t from, size_t to) {
        while (from < to) {
            zelto::asn1::Header h;
            // Each element's full TLV must fit in what is left of the range, otherwise the build
            // stops.
            if (!zelto::asn1::decode_header(der + from, to - from, h) || h.size + h.len > to - from) return false;
            const size_t size = h.size + static_cast<size_t>(h.len);
            // The element that starts at the list's header becomes one primitive 0x04 node holding
            // the whole list content; every other element is copied as a subtree.
            const int rc = from == spot.header
                               ? addNode(parent, -1, 0x04, static_cast<long>(spot.clen), der + from + spot.hsize, 1)
                               : addTree(parent, der + from, static_cast<long>(size));
            if (rc) return false;
            from += size;
        }
        return true;
    };
    // TBS elements go under the TBS node, and everything after the TBS (algorithm and signature)
    // goes under the root. A partial tree left by a failure is cleared by Set_CRL.
    if (!append(t, tbsAt + tbsHead.size, spot.tbs_end) || !append(&root, spot.tbs_end, n)) return CRL_ERR_FORMAT;
    return CRL_OK;
}

int TCRL::Set_CRL(int mode, const unsigned char* der, long len) {
    resetState();
    delTree(&root);
    zelto::asn1::set_header(&root, 0x30, 0);
    const bool list = mode == CRL_MODE_LIST || mode == CRL_MODE_INDEX || mode == CRL_MODE_ARRAY;
    if (!der || len <= 0) return CRL_ERR_FORMAT;
    // CheckTree must accept the whole input before anything is built.
    if (CheckTree(const_cast<unsigned char*>(der), len) != ASN1_OK) return CRL_ERR_FORMAT;
    // Only DER loads, so that the CRL and its TBS come back as the octets that were signed.
    // The revoked list's content is checked here in every mode, so that all modes take the
    // same CRLs; the rest by comparing what the loaded tree writes with the input.
    zelto::pki::ListSpot spot;
    // In every mode a SEQUENCE list whose content fails list_is_der is refused, so tree and list
    // modes accept the same inputs.
    const int where = zelto::pki::locate_revoked_list(der, static_cast<size_t>(len), false, spot);
    if (where == CRL_LOCK_OK && der[spot.header] == 0x30 &&
        !zelto::pki::list_is_der(der + spot.header + spot.hsize, spot.clen))
        return CRL_ERR_FORMAT;
    int rc = CRL_OK;
    if (list) {
        // In list modes, a CRL without a revoked list is read as a plain tree; any other locator
        // failure is a format error.
        if (where == CRL_LOCK_OK)
            rc = buildListTree(der, len);
        else if (where == CRL_LOCK_NO_LIST)
            rc = readTree(&root, der, len) ? CRL_ERR_FORMAT : CRL_OK;
        else
            rc = CRL_ERR_FORMAT;
    } else {
        rc = readTree(&root, der, len) ? CRL_ERR_FORMAT : CRL_OK;
    }
    // listMode is set before checkTBS because checkTBS picks the list tag it expects by it.
    listMode = list;
    if (rc == CRL_OK) rc = checkTBS(false);
    if (rc == CRL_OK) {
        // In list modes the list node's tag differs from the input (0x04 against 0x30), so it is
        // handed to tree_writes as the opaque node.
        const TLVNODE* opaque = listMode && revListPos >= 1 ? tbsAt(revListPos) : nullptr;
        if (!zelto::pki::tree_writes(&root, der, static_cast<size_t>(len), opaque)) rc = CRL_ERR_FORMAT;
    }
    // Any failure up to here leaves an empty root and a cleared state, so the object is not ready.
    if (rc != CRL_OK) {
        delTree(&root);
        zelto::asn1::set_header(&root, 0x30, 0);
        resetState();
        return rc;
    }

    // Tree mode indexes serials by tree position. List mode (CRL_MODE_LIST) builds no per-entry
    // structures, so entry getters fail and lookups report not listed.
    if (mode == CRL_MODE_TREE) {
        if (indexTreeSerials()) return CRL_ERR_ALLOC;
    } else if (mode == CRL_MODE_INDEX) {
        entryIndex = new (std::nothrow) TSNTREEF();
        if (!entryIndex) return CRL_ERR_ENTRY_PARSE;
        // Entries go into the serial index, which drops repeated serials. They are then flattened
        // into entryArray in index order with a parallel key array, and revCount becomes the index
        // count. Positions in this mode are index positions, not CRL order.
        if (list_parse(1, listPtr, listLen) != CRL_LIST_OK) {
            freeIndexes();
            revCount = 0;
            return CRL_ERR_ENTRY_PARSE;
        }
        if (entryIndex->count > 0) {
            entryArray = new (std::nothrow) RevInfo*[static_cast<size_t>(entryIndex->count)];
            if (!entryArray) {
                freeIndexes();
                return CRL_ERR_ENTRY_PARSE;
            }
            entryIndex->Get(entryArray);
            if (!buildSerialKeys()) {
                freeIndexes();
                return CRL_ERR_ENTRY_PARSE;
            }
        }
        revCount = entryIndex->count;
    } else if (mode == CRL_MODE_ARRAY) {
        int count = 0;
        // Array mode counts first, then allocates one zeroed record and one pointer per entry.
        // revCount is set before parsing because list_parse bounds its writes by it; positions
        // follow CRL order.
        if (list_count(listPtr, listLen, &count) != CRL_LIST_OK) return CRL_ERR_ENTRY_COUNT;
        if (count > 0) {
            entryRecords = static_cast<RevInfo*>(std::calloc(static_cast<size_t>(count), sizeof(RevInfo)));
            entryArray = new (std::nothrow) RevInfo*[static_cast<size_t>(count)];
            revCount = count;
            if (!entryRecords || !entryArray || list_parse(0, listPtr, listLen) != CRL_LIST_OK) {
                freeIndexes();
                revCount = 0;
                return CRL_ERR_ENTRY_COUNT;
            }
        }
    }
    return CRL_OK;
}

// The list's tag in an encoded buffer is flipped in place: lock non-zero writes 0x04, zero writes
// 0x30. isTBS tells the locator whether the buffer is the TBS alone or the whole CRL.
int TCRL::num_list_lock(unsigned char* der, long len, bool isTBS, int lock) {
    if (!der || len <= 0) return CRL_LOCK_LENGTH;
    zelto::pki::ListSpot spot;
    const int rc = zelto::pki::locate_revoked_list(der, static_cast<size_t>(len), isTBS, spot);
    if (rc != CRL_LOCK_OK) return rc;
    der[spot.header] = lock ? 0x04 : 0x30;
    return CRL_LOCK_OK;
}

int TCRL::list_parse(int toIndex, unsigned char* list, long len) {
    // A null or empty list is success without any entry being visited.
    if (!list || len <= 0) return CRL_LIST_OK;
    int next = 0;
    return zelto::pki::walk_entries(list, static_cast<size_t>(len), [&](const RevInfo& entry) {
        RevInfo rec = entry;
        if (toIndex) {
            if (!entryIndex || rec.serialLen < 1 || rec.serialLen > SN_MAX_LEN) return false;
            // Add returns 0 when the record is stored.
            if (entryIndex->Add(&rec) == 0) return true;
            // Not stored: a repeated serial is dropped, anything else is a failure.
            return entryIndex->Sch(rec.serial, rec.serialLen, nullptr) != nullptr;
        }
        // next stops at revCount, so a walk that finds more entries than list_count did fails
        // instead of writing past the arrays.
        if (!entryRecords || next >= revCount) return false;
        // Records get their CRL-order position and are reached through entryArray at that same
        // index.
        rec.position = next;
        entryRecords[next] = rec;
        entryArray[next] = &entryRecords[next];
        ++next;
        return true;
    });
}

int TCRL::list_count(unsigned char* list, long len, int* count) {
    int n = 0;
    // A non-positive length counts as an empty list, and *count is 0 whenever counting fails.
    const int rc = zelto::pki::count_entries(list, len > 0 ? static_cast<size_t>(len) : 0, n);
    if (count) *count = rc == CRL_LIST_OK ? n : 0;
    return rc;
}

// ---- lookups ----

int TCRL::existRevCert(const unsigned char* serial, long len, int* pos) {
    // Lookups try, in order: snIndex (tree mode or after builder use), binary search of serialKeys
    // (index mode), a scan of entryArray (array mode), and a scan of the tree when no index
    // exists.
    if (!ready) return CRL_ERR_NOT_READY;
    if (revListPos < 1 || revCount == 0) return CRL_ERR_NO_LIST;
    if (!serial || len <= 0) return CRL_ERR_NOT_LISTED;
    unsigned char* key = const_cast<unsigned char*>(serial);
    int at = -1;
    if (snIndex) {
        if (snIndex->Sch(key, len, &at) != 0) return CRL_ERR_NOT_LISTED;
    } else if (entryIndex || entryArray) {
        // Records hold INTEGER content octets, so a four-octet host-order probe is converted to
        // them first.
        const ProbeOctets probe(serial, len);
        if (entryIndex) {
            at = searchSerialKeys(probe.bytes, probe.len);
            if (at < 0) return CRL_ERR_NOT_LISTED;
        } else {
            RevInfo want{};
            want.serial = const_cast<unsigned char*>(probe.bytes);
            want.serialLen = probe.len;
            for (int i = 0; i < revCount && at < 0; ++i)
                if (compsnf(&want, entryArray[i]) == 0) at = i;
            if (at < 0) return CRL_ERR_NOT_LISTED;
        }
    } else if (!listMode) {
        // No index (a mode without one): the entries are scanned in CRL order.
        SNRecord want{key, static_cast<int>(len), 0};
        const TLVNODE* list = tbsAt(revListPos);
        for (int i = 0; list && i < list->count && at < 0; ++i) {
            const TLVNODE* s = serial_node(list->children[i]);
            if (!s || clen(s) < 1 || clen(s) > SN_MAX_LEN) continue;
            unsigned char conv[SN_MAX_LEN];
            // Each serial is converted with int_convention, the same form the caller's key is in,
            // and carries its tree position.
            SNRecord have{conv, static_cast<int>(zelto::pki::int_convention(content(s), clen(s), conv)), i};
            if (compsn(&want, &have) == 0) at = i;
        }
        if (at < 0) return CRL_ERR_NOT_LISTED;
    } else {
        return CRL_ERR_NOT_LISTED;
    }
    if (pos) *pos = at;
    return CRL_OK;
}

bool TCRL::buildSerialKeys() {
    const int n = entryIndex ? entryIndex->count : 0;
    // At least one element is allocated, so a count of 0 still leaves a non-null array.
    serialKeys = new (std::nothrow) SerialKey[static_cast<size_t>(n > 0 ? n : 1)];
    if (!serialKeys) return false;
    for (int i = 0; i < n; ++i) {
        // Keys follow entryArray's order: a canonical length plus an eight-octet prefix of each
        // serial.
        const zelto::pki::SerialView v = zelto::pki::canonical_serial(entryArray[i]->serial, entryArray[i]->serialLen);
        serialKeys[i] = {zelto::pki::serial_prefix(v), v.len};
    }
    return true;
}

// Binary search of the key array (same order as the entry index); ties of the eight-octet
// prefix among longer serials are settled over the records themselves.
int TCRL::searchSerialKeys(const unsigned char* serial, long len) {
    if (len < 1 || len > SN_MAX_LEN) return -1;
    const zelto::pki::SerialView want = zelto::pki::canonical_serial(serial, len);
    const SerialKey key{zelto::pki::serial_prefix(want), want.len};
    // Keys order by canonical length first, then by prefix; entryArray must already be in that
    // order for both searches to work.
    auto below = [](const SerialKey& a, const SerialKey& b) {
        return a.len != b.len ? a.len < b.len : a.prefix < b.prefix;
    };
    // A lower-bound search: lo ends at the first key that is not below the probe's key.
    int lo = 0, hi = revCount;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (below(serialKeys[mid], key)) lo = mid + 1; else hi = mid;
    }
    // For serials of eight octets or fewer, equal keys mean equal serials, so lo is the answer if
    // its key matches.
    if (want.len <= 8) {
        return lo < revCount && !below(key, serialKeys[lo]) ? lo : -1;
    }
    // Longer serials that share a prefix are searched again over the full records from lo onward;
    // an entry whose key lies above the probe's counts as greater.
    for (hi = revCount; lo < hi;) {
        const int mid = lo + (hi - lo) / 2;
        const RevInfo* r = entryArray[mid];
        const int c = !below(key, serialKeys[mid])
                          ? zelto::pki::compare_serials(zelto::pki::canonical_serial(r->serial, r->serialLen), want)
                          : 1;
        if (c == 0) return mid;
        if (c < 0) lo = mid + 1; else hi = mid;
    }
    return -1;
}

int TCRL::findRevCert(const unsigned char* serial, long len) {
    int pos = -1;
    const int rc = existRevCert(serial, len, &pos);
    // A non-zero code from existRevCert comes back in place of a position.
    return rc ? rc : pos;
}

int TCRL::CheckRevokedCert(const unsigned char* serial, long len, int* pos) {
    // Every failure, including not ready or no list, folds into 0 (not revoked).
    return existRevCert(serial, len, pos) == CRL_OK ? 1 : 0;
}

int TCRL::CheckRevokedCert(long serial, int* pos) {
    unsigned v = static_cast<unsigned>(serial);
    // As in DelRevokedCert(long), the value is cut to unsigned and searched as four host-order
    // octets.
    return CheckRevokedCert(reinterpret_cast<unsigned char*>(&v), 4, pos);
}

// ---- entry getters ----

int TCRL::entryCheck(int i) {
    if (!ready || revCount == 0 || revListPos < 1) return CRL_ERR_NOT_READY;
    if (i < 0 || i >= revCount) return -2;
    // In list modes an entry exists only when entryArray was built (index or array mode); in tree
    // mode the node itself must exist.
    if (listMode ? !entryArray : !entryNode(i)) return CRL_ERR_NOT_READY;
    return CRL_OK;
}

// Null in list modes, so the getters below use the records there.
TLVNODE* TCRL::entryNode(int i) { return listMode ? nullptr : child(tbsAt(revListPos), i); }

// Null in tree mode, so each getter falls back to the entry's nodes.
const RevInfo* TCRL::entryRecord(int i) { return listMode && entryArray ? entryArray[i] : nullptr; }

long TCRL::GetRevCertSerialSize(int i) {
    if (const int rc = entryCheck(i)) return rc;
    if (const RevInfo* r = entryRecord(i)) return r->serialLen;
    const TLVNODE* s = serial_node(entryNode(i));
    if (!s) return -2;
    // Called with a null buffer, int_convention gives the converted length, the size
    // GetRevCertSerial(int, unsigned char*) writes.
    return zelto::pki::int_convention(content(s), clen(s), nullptr);
}

int TCRL::GetRevCertSerial(int i, unsigned char* out) {
    if (const int rc = entryCheck(i)) return rc;
    if (!out) return CRL_ERR_NOT_READY;
    if (const RevInfo* r = entryRecord(i)) {
        // out must hold GetRevCertSerialSize octets; a record's serial is copied as stored, a tree
        // serial is converted.
        if (r->serialLen) std::memcpy(out, r->serial, static_cast<size_t>(r->serialLen));
        return CRL_OK;
    }
    const TLVNODE* s = serial_node(entryNode(i));
    if (!s) return -2;
    zelto::pki::int_convention(content(s), clen(s), out);
    return CRL_OK;
}

int TCRL::GetRevCertSerial(int i, unsigned char** ptr, long* len) {
    if (const int rc = entryCheck(i)) return rc;
    if (!ptr || !len) return CRL_ERR_NOT_READY;
    if (const RevInfo* r = entryRecord(i)) {
        *ptr = r->serial;
        *len = r->serialLen;
        return CRL_OK;
    }
    TLVNODE* s = const_cast<TLVNODE*>(serial_node(entryNode(i)));
    if (!s) return -2;
    // Unlike the copying overload, the tree branch hands out infoNode's view of the INTEGER node,
    // without int_convention.
    return infoNode(s, nullptr, nullptr, len, ptr) ? -2 : CRL_OK;
}

int TCRL::GetRevCertSerial(int i, unsigned* out) {
    if (const int rc = entryCheck(i)) return rc;
    if (!out) return CRL_ERR_NOT_READY;
    unsigned char* p = nullptr;
    long n = 0;
    if (const int rc = GetRevCertSerial(i, &p, &n)) return rc;
    *out = 0;
    if (p && n > 0) std::memcpy(out, p, static_cast<size_t>(n < 4 ? n : 4));
    return CRL_OK;
}

char* TCRL::GetRevCertDate(int i, char* out) {
    if (!out || entryCheck(i)) return const_cast<char*>(kEmpty);
    const unsigned char* text = nullptr;
    long n = 0;
    if (const RevInfo* r = entryRecord(i)) {
        text = r->date;
        n = r->dateLen;
    } else {
        const TLVNODE* d = child(entryNode(i), 1);
        if (!d || (tag(d) != 0x17 && tag(d) != 0x18)) return const_cast<char*>(kEmpty);
        text = content(d);
        n = static_cast<long>(clen(d));
    }
    // Only the 13- or 15-octet time forms are converted; anything else gives the empty string.
    if (n != 13 && n != 15) return const_cast<char*>(kEmpty);
    zelto::pki::long_time(text, n, out);
    return out;
}

long TCRL::GetRevCertEntryExtsSize(int i) {
    if (const int rc = entryCheck(i)) return rc;
    if (const RevInfo* r = entryRecord(i)) return r->extsLen;
    const TLVNODE* e = entryNode(i);
    // An entry without a third element has no extensions and gives 0.
    return e->count == 3 ? sizeTree(e->children[2]) : 0;
}

int TCRL::GetRevCertEntryExts(int i, unsigned char* out) {
    if (const int rc = entryCheck(i)) return rc;
    if (!out) return CRL_ERR_NOT_READY;
    if (const RevInfo* r = entryRecord(i)) {
        // Missing extensions give the positive 5 for records and 3 for tree entries; out must hold
        // GetRevCertEntryExtsSize octets.
        if (!r->exts || r->extsLen == 0) return 5;
        std::memcpy(out, r->exts, static_cast<size_t>(r->extsLen));
        return CRL_OK;
    }
    TLVNODE* e = entryNode(i);
    if (e->count != 3) return 3;
    return writeTree(e->children[2], out, sizeTree(e->children[2])) ? -2 : CRL_OK;
}
