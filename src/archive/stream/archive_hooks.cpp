#include "archive_hooks.h"

#include <cstring>

#include "fvnodes.h"
#include "tarchive.h"
#include "tdearchive.h"
#include "tscsp.h"

Compress_TBZipIOHook::Compress_TBZipIOHook(TArchive* o) : owner(o), placeholder(), firstWrite(0) {}

FILE* Compress_TBZipIOHook::BZ2_Hook_fopen(const char*, const char*) {
    firstWrite = 1;
    headLeft = ARCH_STREAM_HEAD_LEN;
    failed = 0;
    return reinterpret_cast<FILE*>(placeholder);
}

int Compress_TBZipIOHook::BZ2_Hook_fclose(FILE*) { return 0; }

size_t Compress_TBZipIOHook::BZ2_Hook_fread(void*, size_t, size_t, FILE*) { return 0; }

size_t Compress_TBZipIOHook::BZ2_Hook_fwrite(const void* buf, size_t size, size_t n, FILE*) {
    if (failed || !owner || !buf) return 0;
    const size_t k = size * n;
    unsigned char* p = static_cast<unsigned char*>(const_cast<void*>(buf));
    size_t m = k;
    // The stream head is the same for every entry and is not stored; the stream layer hands
    // it out in its first piece, but a shorter first piece is handled too.
    if (headLeft) {
        const size_t drop = m < headLeft ? m : headLeft;
        const char* expect = &ARCH_STREAM_HEAD[ARCH_STREAM_HEAD_LEN - headLeft];
        if (std::memcmp(p, expect, drop) != 0) {
            failed = ARCH_ERR_BZ_WRITE;  // not a block-size-9 stream: readers could not restore it
            return 0;
        }
        p += drop;
        m -= drop;
        headLeft -= static_cast<unsigned>(drop);
    }
    const uint8_t type = owner->mainHeader.type;
    if (m) {
        // Sizes are 32-bit in the file: an entry that would pass 4 GiB is refused, not wrapped.
        if (m > UINT32_MAX - owner->fileHeader.storedSize) {
            failed = ARCH_ERR_BZ_WRITE;
            return 0;
        }
        // Plain bytes never reach an enveloped archive.
        if (type & ARCH_TYPE_ENVELOPED) {
            if (!owner->tscsp || owner->tscsp->Encrypt(p, static_cast<int>(m), false) != 0) {
                failed = ARCH_ERR_BZ_WRITE;
                return 0;
            }
        }
        // A lost piece of the archive hash would make the signature fail later: fail now.
        if (type & ARCH_TYPE_SIGNED) {
            if (!owner->tscsp || owner->tscsp->HashData(0, p, static_cast<int>(m)) != 0) {
                failed = ARCH_ERR_BZ_WRITE;
                return 0;
            }
        }
        vsha1_update(&owner->fileDigest, p, m);
        if (int rc = owner->store->WriteBlock(p, m)) {
            failed = rc;
            return 0;
        }
        owner->offset += m;
        owner->fileHeader.storedSize += static_cast<uint32_t>(m);
    }
    firstWrite = 0;
    return k;
}

DeCompress_TBZipIOHook::DeCompress_TBZipIOHook(TDeArchive* o) : owner(o), delivered(0), placeholder(), firstRead(0) {}

FILE* DeCompress_TBZipIOHook::BZ2_Hook_fopen(const char*, const char*) {
    firstRead = 1;
    delivered = 0;
    failed = 0;
    return reinterpret_cast<FILE*>(placeholder);
}

int DeCompress_TBZipIOHook::BZ2_Hook_fclose(FILE*) { return 0; }

size_t DeCompress_TBZipIOHook::BZ2_Hook_fread(void* buf, size_t size, size_t n, FILE*) {
    if (failed || !owner || !buf) return 0;
    const size_t k = size * n;
    unsigned char* out = static_cast<unsigned char*>(buf);
    size_t head = 0;
    if (firstRead) {
        if (k < ARCH_STREAM_HEAD_LEN) return 0;  // the head must fit in one read
        std::memcpy(out, ARCH_STREAM_HEAD, ARCH_STREAM_HEAD_LEN);
        head = ARCH_STREAM_HEAD_LEN;
        firstRead = 0;
    }
    const uint64_t left = owner->fileHeader.storedSize - delivered;
    const size_t m = static_cast<size_t>(left < k - head ? left : k - head);
    if (m) {
        unsigned char* p = out + head;
        if (int rc = owner->store->ReadBlock(p, m)) {
            failed = rc;
            return 0;
        }
        if (owner->mainHeader.type & ARCH_TYPE_ENVELOPED) {
            if (!owner->tscsp || owner->tscsp->Decrypt(p, static_cast<int>(m), false) != 0) {
                failed = ARCH_ERR_BZ_READ;
                return 0;
            }
        }
        delivered += m;
    }
    return m + head;
}

size_t DeCompress_TBZipIOHook::BZ2_Hook_fwrite(const void*, size_t, size_t, FILE*) { return 0; }
