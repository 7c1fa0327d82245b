/* The two file-I/O hooks that connect a compressed stream to an archive entry.
 * Compress_TBZipIOHook (writer) drops the 10-byte stream head "BZh91AY&SY", then encrypts
 * (enveloped type), feeds the archive hash (signed type), digests and writes each piece of
 * compressed output at the writer's position. DeCompress_TBZipIOHook (reader) delivers the
 * head followed by exactly the current entry's stored bytes, decrypted for an enveloped
 * type. One hook object serves one stream at a time. */
#ifndef ZELTO_ARCHIVE_HOOKS_H
#define ZELTO_ARCHIVE_HOOKS_H

#ifdef __cplusplus
#include <stdint.h>
#include <stdio.h>

#include "bzip_stream.h"

class TArchive;
class TDeArchive;

class Compress_TBZipIOHook final : public TBZipIOHook {
public:
    explicit Compress_TBZipIOHook(TArchive* owner);
    FILE* BZ2_Hook_fopen(const char* path, const char* mode) override;
    int BZ2_Hook_fclose(FILE* f) override;
    size_t BZ2_Hook_fread(void* buf, size_t size, size_t n, FILE* f) override;
    /* Stores the compressed piece; 0 (the stream then fails) when encryption, the archive
     * hash, the store write or the 32-bit stored size fails. */
    size_t BZ2_Hook_fwrite(const void* buf, size_t size, size_t n, FILE* f) override;
    /* 0, or the code of the first failure of this stream. */
    int failure() const { return failed; }

    TArchive* owner;
    unsigned char placeholder[sizeof(FILE)];
    int firstWrite;

private:
    int failed = 0;
    unsigned headLeft = 0;  /* head bytes still to drop (the head may come in pieces) */
};

class DeCompress_TBZipIOHook final : public TBZipIOHook {
public:
    explicit DeCompress_TBZipIOHook(TDeArchive* owner);
    FILE* BZ2_Hook_fopen(const char* path, const char* mode) override;
    int BZ2_Hook_fclose(FILE* f) override;
    /* Head first, then the stored bytes read from the owner's store at its position; 0 at
     * the end of the entry or when a read or the decryption fails. */
    size_t BZ2_Hook_fread(void* buf, size_t size, size_t n, FILE* f) override;
    size_t BZ2_Hook_fwrite(const void* buf, size_t size, size_t n, FILE* f) override;
    int failure() const { return failed; }

    TDeArchive* owner;
    uint64_t delivered;
    unsigned char placeholder[sizeof(FILE)];
    int firstRead;

private:
    int failed = 0;
};
#endif

#endif
