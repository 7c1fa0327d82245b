// Read-only walks over DER revocation lists: finding the revokedCertificates header of a
// CertificateList and reading the entries of a raw revoked list. Every header read stays
// inside the given bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sntree.h"
#include "tcrl.h"

namespace zelto::pki {

// Where the revoked list stands in an encoded CertificateList (or TBSCertList).
struct ListSpot {
    size_t header = 0;   // offset of the list's tag octet
    size_t hsize = 0;    // size of its header
    size_t clen = 0;     // content length
    size_t tbs_end = 0;  // offset just past the TBS
};

// Finds the revoked list (tag 0x30 or 0x04) after thisUpdate and an optional nextUpdate:
// CRL_LOCK_OK, or the CRL_LOCK_* code of the element that broke the walk.
int locate_revoked_list(const uint8_t* der, size_t len, bool isTBS, ListSpot& spot);

// Reads the entries of a raw revoked list one by one; fn(const RevInfo&) returns false to
// stop with CRL_LIST_STORE. CRL_LIST_OK or the CRL_LIST_* code of the entry's bad element.
// The records point into list.
template <typename Fn>
int walk_entries(const uint8_t* list, size_t len, Fn&& fn);

// One entry of a raw list starting at p within avail octets: fills rec and the entry's
// total size; CRL_LIST_OK or a CRL_LIST_* code.
int read_entry(const uint8_t* p, size_t avail, RevInfo& rec, size_t& size);

template <typename Fn>
int walk_entries(const uint8_t* list, size_t len, Fn&& fn) {
    size_t pos = 0;
    while (list && pos < len) {
        RevInfo rec{};
        size_t size = 0;
        const int rc = read_entry(list + pos, len - pos, rec, size);
        if (rc) return rc;
        if (!fn(rec)) return CRL_LIST_STORE;
        pos += size;
    }
    return 0;
}

}  // namespace zelto::pki

namespace zelto::pki {
// Whether the content of a raw revoked list is DER as the tree engine writes it: every
// element has a definite length in its shortest form and ends inside its parent, with no
// end-of-contents pair or other universal tag 0 (the engine drops them) and no constructed
// OCTET STRING or BIT STRING (the engine merges them). The list modes keep the list as one
// opaque value, which comparing the loaded tree with its input cannot see into.
bool list_is_der(const uint8_t* list, size_t len);
// Counts the entries of a raw revoked list by their headers: CRL_LIST_OK or CRL_LIST_NOT_SEQ.
int count_entries(const uint8_t* list, size_t len, int& count);
}  // namespace zelto::pki
