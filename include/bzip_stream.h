/* Compressed streams for archive entries: bzip2's high-level stream functions under their
 * usual names and codes, each open function taking one more, last argument: a file-I/O
 * hook through which all of the stream's input and output goes (NULL for stdio). The
 * stream buffer holds 16384 bytes. The stream functions have C++ linkage, so that they
 * never take the place of libbz2's functions of the same names in a process that uses
 * both; do not include <bzlib.h> in the same file, whose declarations differ. The one-shot
 * functions at the end are plain C. */
#ifndef ZELTO_BZIP_STREAM_H
#define ZELTO_BZIP_STREAM_H

#include <stdio.h>

#ifndef BZ_OK
#define BZ_OK 0
#define BZ_RUN_OK 1
#define BZ_FLUSH_OK 2
#define BZ_FINISH_OK 3
#define BZ_STREAM_END 4
#define BZ_SEQUENCE_ERROR (-1)
#define BZ_PARAM_ERROR (-2)
#define BZ_MEM_ERROR (-3)
#define BZ_DATA_ERROR (-4)
#define BZ_DATA_ERROR_MAGIC (-5)
#define BZ_IO_ERROR (-6)
#define BZ_UNEXPECTED_EOF (-7)
#define BZ_OUTBUFF_FULL (-8)
#define BZ_CONFIG_ERROR (-9)
#endif

#define BZ_STREAM_BUFFER 16384
/* bzip2_uncompress refuses output beyond this many bytes. */
#define BZ_UNCOMPRESS_LIMIT 67108864

#ifdef __cplusplus
/* File operations of one stream. The stream layer hands the handle returned by
 * BZ2_Hook_fopen to the other three operations and never looks at it. Hook objects are
 * deleted through their own class. */
class TBZipIOHook {
public:
    virtual FILE* BZ2_Hook_fopen(const char* path, const char* mode) = 0;
    virtual int BZ2_Hook_fclose(FILE* f) = 0;
    /* Bytes placed in buf. */
    virtual size_t BZ2_Hook_fread(void* buf, size_t size, size_t n, FILE* f) = 0;
    /* Bytes taken: size * n on success. */
    virtual size_t BZ2_Hook_fwrite(const void* buf, size_t size, size_t n, FILE* f) = 0;

protected:
    ~TBZipIOHook() = default;
};

typedef void BZFILE;

BZFILE* BZ2_bzWriteOpen(int* error, FILE* f, int blockSize100k, int verbosity, int workFactor, TBZipIOHook* hook);
void BZ2_bzWrite(int* error, BZFILE* b, void* buf, int len);
void BZ2_bzWriteClose(int* error, BZFILE* b, int abandon, unsigned int* in, unsigned int* out);
void BZ2_bzWriteClose64(int* error, BZFILE* b, int abandon, unsigned int* in_lo, unsigned int* in_hi,
                        unsigned int* out_lo, unsigned int* out_hi);
BZFILE* BZ2_bzReadOpen(int* error, FILE* f, int verbosity, int small, void* unused, int nUnused, TBZipIOHook* hook);
void BZ2_bzReadClose(int* error, BZFILE* b);
int BZ2_bzRead(int* error, BZFILE* b, void* buf, int len);
void BZ2_bzReadGetUnused(int* error, BZFILE* b, void** unused, int* nUnused);

BZFILE* bzopen_or_bzdopen(const char* path, int fd, const char* mode, int open_mode, TBZipIOHook* hook);
BZFILE* BZ2_bzopen(const char* path, const char* mode, TBZipIOHook* hook);
int BZ2_bzread(BZFILE* b, void* buf, int len);
int BZ2_bzwrite(BZFILE* b, void* buf, int len);
int BZ2_bzflush(BZFILE* b);
void BZ2_bzclose(BZFILE* b);
const char* BZ2_bzerror(BZFILE* b, int* errnum);
/* End-of-input test of the read loop: for stdio whether the next read reaches the end of f;
 * with a hook whether the hook's last read returned nothing. */
int myfeof(FILE* f, void* b);
#endif /* __cplusplus */

#ifdef __cplusplus
extern "C" {
#endif

/* One-shot compression and decompression of complete bzip2 streams; results are freed with
 * bzip2_free. */
int bzip2_compress(unsigned char* in, long inLen, unsigned char** out, long* outLen, int blockSize100k);
int bzip2_uncompress(unsigned char* in, long inLen, unsigned char** out, long* outLen);
void bzip2_free(unsigned char** p);

#ifdef __cplusplus
}
#endif

#endif
