/*
 * Walks DER bytes with a reader whose every element goes through header(), which refuses
 * indefinite lengths and contents longer than what remains, so the following sub and skip calls
 * stay inside the given bytes. locate_revoked_list steps field by field through a CertificateList,
 * or a bare TBSCertList when isTBS is set, to record where the revoked list's header sits.
 * read_entry and count_entries decode the list's SEQUENCE entries, and list_is_der recursively
 * checks the list's encoding. Results are CRL_LOCK_* or CRL_LIST_* codes naming the element where
 * the walk stopped.
 */
#include "pki/crl/crl_list.h"

#include "foundation/asn1/asn1_node.h"
#include "foundation/asn1/byte_reader.h"
#include "tcrl.h"

namespace zelto::pki {
namespace {

bool is_time(uint8_t t) { return t == 0x17 || t == 0x18; }

// One definite-length header whose content fits in what remains.
bool header(ByteReader& r, uint8_t& tag, size_t& len) {
    uint64_t n = 0;
    bool indefinite = false;
    // The bound against remaining() is what lets callers take or skip n octets without a bound
    // check of their own.
    if (!r.asn1_header(tag, n, indefinite) || indefinite || n > r.remaining()) return false;
    len = static_cast<size_t>(n);
    return true;
}

// The elements of r up to its end, nested ones included, in the form list_is_der takes.
bool der_elements(ByteReader& r, int depth) {
    // Caps the nesting depth, so deeply nested input fails here instead of recursing without
    // limit.
    if (depth > ASN1_MAX_DEPTH) return false;
    while (!r.empty()) {
        const size_t at = r.position();
        uint8_t tag = 0;
        size_t n = 0;
        // Comparing the octets the header consumed with header_size_for(n) is how a length that is
        // not in its shortest form gets refused.
        if (!header(r, tag, n) || r.position() - at != asn1::header_size_for(n)) return false;
        if (tag == 0x00 || tag == 0x23 || tag == 0x24) return false;
        ByteReader inner;
        r.sub(n, inner);
        // Only constructed elements (bit 0x20) are descended into, their content being checked as
        // a run of elements one level deeper.
        if ((tag & 0x20) && !der_elements(inner, depth + 1)) return false;
    }
    return true;
}

}  // namespace

bool list_is_der(const uint8_t* list, size_t len) {
    // A null list is read as empty, which passes.
    ByteReader r(list, list ? len : 0);
    return der_elements(r, 0);
}

int locate_revoked_list(const uint8_t* der, size_t len, bool isTBS, ListSpot& spot) {
    ByteReader r(der, len);
    uint8_t tag = 0;
    size_t n = 0;
    if (!isTBS) {
        // A full CertificateList's outer SEQUENCE must span exactly len; in TBS mode this step is
        // skipped and the TBS itself must span len.
        if (!header(r, tag, n) || r.position() + n != len) return CRL_LOCK_LENGTH;
        if (tag != 0x30) return CRL_LOCK_OUTER_TAG;
    }
    if (!header(r, tag, n)) return isTBS ? CRL_LOCK_LENGTH : CRL_LOCK_TBS_TAG;
    if (isTBS && r.position() + n != len) return CRL_LOCK_LENGTH;
    if (tag != 0x30) return CRL_LOCK_TBS_TAG;
    // base turns offsets within t, the TBS content, into offsets within der.
    const size_t base = r.position();
    ByteReader t;
    r.sub(n, t);
    spot.tbs_end = base + n;

    uint8_t peek = 0;
    // An INTEGER first is the optional version and is skipped.
    if (t.peek_u8(peek) && peek == 0x02) {
        if (!header(t, tag, n) || !t.skip(n)) return CRL_LOCK_TBS_TAG;
    }
    if (!t.peek_u8(peek) || peek != 0x30) return CRL_LOCK_SIGALG_TAG;
    if (!header(t, tag, n)) return CRL_LOCK_SIGALG_END;
    t.skip(n);
    if (!t.peek_u8(peek) || peek != 0x30) return CRL_LOCK_ISSUER_TAG;
    if (!header(t, tag, n)) return CRL_LOCK_ISSUER_END;
    t.skip(n);
    if (!header(t, tag, n) || !is_time(tag)) return CRL_LOCK_THIS_UPDATE;
    t.skip(n);
    // A second time element is the optional nextUpdate.
    if (t.peek_u8(peek) && is_time(peek)) {
        if (!header(t, tag, n)) return CRL_LOCK_THIS_UPDATE;
        t.skip(n);
    }
    if (!t.peek_u8(peek) || (peek != 0x30 && peek != 0x04)) return CRL_LOCK_NO_LIST;
    const size_t at = t.position();
    if (!header(t, tag, n)) return CRL_LOCK_LENGTH;
    // Example: TBS content starting at 4 and the list header at 60 within t gives header 64.
    spot.header = base + at;
    spot.hsize = t.position() - at;
    spot.clen = n;
    return CRL_LOCK_OK;
}

int read_entry(const uint8_t* p, size_t avail, RevInfo& rec, size_t& size) {
    ByteReader r(p, avail);
    uint8_t tag = 0;
    size_t n = 0;
    if (!header(r, tag, n) || tag != 0x30) return CRL_LIST_NOT_SEQ;
    // size counts header and content, so walk_entries lands on the next entry.
    size = r.position() + n;
    ByteReader e;
    r.sub(n, e);
    const uint8_t* v = nullptr;
    if (!header(e, tag, n) || tag != 0x02) return CRL_LIST_SERIAL;
    e.bytes(n, v);
    // serial, date and exts point into p; nothing is copied.
    rec.serial = const_cast<uint8_t*>(v);
    rec.serialLen = static_cast<long>(n);
    if (!header(e, tag, n) || !is_time(tag)) return CRL_LIST_DATE;
    e.bytes(n, v);
    rec.date = const_cast<uint8_t*>(v);
    rec.dateLen = static_cast<long>(n);
    if (!e.empty()) {
        // start is taken before the header, so exts covers the extensions SEQUENCE including its
        // own header.
        const uint8_t* start = e.here();
        if (!header(e, tag, n) || tag != 0x30) return CRL_LIST_EXTS;
        e.skip(n);
        if (!e.empty()) return CRL_LIST_EXTS;  // nothing may follow the extensions
        rec.exts = const_cast<uint8_t*>(start);
        rec.extsLen = static_cast<long>(e.here() - start);
    }
    return CRL_LIST_OK;
}

int count_entries(const uint8_t* list, size_t len, int& count) {
    count = 0;
    ByteReader r(list, list ? len : 0);
    while (!r.empty()) {
        uint8_t tag = 0;
        size_t n = 0;
        // Stopping at 0x7FFFFFFF keeps count from overflowing int; any bad header or non-SEQUENCE
        // element gives CRL_LIST_NOT_SEQ.
        if (!header(r, tag, n) || tag != 0x30 || count == 0x7FFFFFFF) return CRL_LIST_NOT_SEQ;
        r.skip(n);
        ++count;
    }
    return CRL_LIST_OK;
}

}  // namespace zelto::pki
