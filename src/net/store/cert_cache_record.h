// The record format of the shared certificate cache and the walk over a copy of the segment.
// Both work on plain buffers, so the walk is checked over arbitrary bytes without any
// shared memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

#include "cert_cache.h"

namespace zelto::cert_cache {

// The items of one record as the writer gives them (texts without their NUL).
struct RecordItems {
    const uint8_t* serial = nullptr;
    size_t serial_len = 0;
    const char* dn = nullptr;
    const char* key_oid = nullptr;
    const uint8_t* pub_key = nullptr;
    size_t pub_key_len = 0;
    const uint8_t* cert = nullptr;
    size_t cert_len = 0;
};

// Lays out one record; false (out empty) when it would exceed CERT_CACHE_RECORD_MAX bytes.
bool build_record(const RecordItems& items, uint64_t added, uint64_t cert_time, std::vector<uint8_t>& out);

struct Query {
    int by = -1;
    uint32_t max_age = 0;
    const uint8_t* key = nullptr;
    size_t key_len = 0;
    const char* dn = nullptr;
    const char* key_oid = nullptr;
};

// Looks through the records of a segment copy, newest first: CERT_CACHE_OK with out filled,
// or CERT_CACHE_NOT_FOUND. Reads nothing outside [seg, seg + len).
int find_record(const uint8_t* seg, size_t len, const Query& q, uint64_t now, KEYSLIST* out);

// The cache's clock (seconds since the epoch); tests replace it to reach the age limits.
using Clock = time_t (*)();
void set_clock(Clock clock);  // nullptr restores the system clock
time_t now();

}  // namespace zelto::cert_cache
