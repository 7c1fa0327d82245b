// Choice of the key container's current GOST keys, shared by every component that opens a
// provider context on a user's container (provider wrapper, certificate verifier, session
// authentication), so that they all agree on which exchange and signature key is in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kcsp_entry.h"

namespace zelto {

// One key record of the provider followed by what the selection learns from the
// certificate records: the status of the matching certificate and the key kind
// (1 exchange, 2 signature, 0 none). Slots start zero-filled.
struct KcspKeySlot {
    uint8_t record[KCSP_KEY_RECORD_SIZE];
    uint32_t status;
    uint32_t kind;

    uint64_t keyId() const;
    uint32_t algorithm() const;
    uint32_t flag() const;
};

// Upper bound of records walked in one enumeration: a provider that never ends its list
// cannot keep the caller looping.
constexpr size_t kKcspMaxRecords = 65536;

// Number of key records of the context (provider parameter 45, counted without a buffer).
size_t kcsp_count_key_records(KCSP_HANDLE hProv);
// The key records of the context, at most as many as were counted; empty when there are
// none or the first cannot be read.
std::vector<KcspKeySlot> kcsp_read_key_records(KCSP_HANDLE hProv);

// When the container's current exchange key (signature key) has a certificate status of 0
// or 3 (no usable certificate), makes current the last other key of that kind whose
// certificate status is neither 0 nor 3 and whose flag is 0; otherwise changes nothing.
// Certificate records are matched to key records by algorithm, a later certificate record
// overriding an earlier one. Every temporary handle is released again.
void kcsp_select_gost_keys(KCSP_HANDLE hProv);

}  // namespace zelto
