/* The secure archive file "Tbz+": header records, checksums, the reference string and the
 * rules that locate the CMS entries. All integers in the file are little-endian; the
 * records below are the in-memory form, converted with the encode and decode functions. */
#ifndef ZELTO_ARCHIVE_FORMAT_H
#define ZELTO_ARCHIVE_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "archive_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ARCH_MAGIC "Tbz+"
#define ARCH_MAIN_HEADER_SIZE 48
#define ARCH_DIR_HEADER_SIZE 24
#define ARCH_FILE_HEADER_SIZE 64
#define ARCH_VERSION 3
#define ARCH_NAME_MAX 255

/* Archive type bits (byte 15 of the main header). */
#define ARCH_TYPE_ENVELOPED 0x01
#define ARCH_TYPE_SIGNED 0x02
#define ARCH_TYPE_MARKED 0x10

/* Entry types of a FILEHEADER; a DIRHEADER has kind 0. */
#define ARCH_ENTRY_DIR 0
#define ARCH_ENTRY_FILE 1
#define ARCH_ENTRY_ENVELOPE 2
#define ARCH_ENTRY_SIGNATURE 3

/* The two CMS entries: fixed 15-byte names, mode 0600 regular file. */
#define ARCH_ENVELOPE_NAME "$$CMSEnvp$$.cms"
#define ARCH_SIGNATURE_NAME "$$CMSSign$$.cms"
#define ARCH_CMS_NAME_LEN 15
#define ARCH_CMS_MODE 0x8180u
/* File header plus CMS entry name: what precedes each CMS block at the end of a file. */
#define ARCH_CMS_ENTRY_OVERHEAD (ARCH_FILE_HEADER_SIZE + ARCH_CMS_NAME_LEN)

/* Compressed entries: bzip2 with 900 000-byte blocks and work factor 30; the first 10 bytes
 * of the stream are always the same and are not stored. */
#define ARCH_BZ_BLOCK_SIZE 9
#define ARCH_BZ_WORK_FACTOR 30
#define ARCH_STREAM_HEAD "BZh91AY&SY"
#define ARCH_STREAM_HEAD_LEN 10
/* All data moves in pieces of this size. */
#define ARCH_IO_BUFFER 16384

/* Length of the reference string without its terminating zero. */
#define ARCH_REFERENCE_LEN 32

typedef struct MAINHEADER {
    char magic[4];              /* "Tbz+" */
    uint32_t crc;               /* CRC-32 of encoded bytes 8..47; 0 while unfinished */
    uint16_t mainHeaderSize;    /* 48, not checked by readers */
    uint16_t dirHeaderSize;     /* 24, not checked by readers */
    uint16_t fileHeaderSize;    /* 64, not checked by readers */
    uint8_t version;            /* 3, not checked by readers */
    uint8_t type;               /* ARCH_TYPE_* bits */
    uint32_t dirCount;          /* directory entries */
    uint32_t fileCount;         /* file entries, CMS entries included */
    uint32_t created;           /* creation time, seconds since 1970 */
    uint32_t memoLen;           /* comment bytes after the header */
    uint32_t memoCrc;           /* CRC-32 of the comment, 0 without one */
    uint32_t envLen;            /* envelope CMS bytes, 0 when absent */
    uint32_t signLen;           /* signature CMS bytes, 0 when absent */
    uint8_t priority;           /* 1..5, 0 when never set */
    uint8_t reserved1;
    uint16_t reserved2;
} MAINHEADER;

typedef struct DIRHEADER {
    uint32_t crc;               /* CRC-32 of encoded bytes 4..23 */
    uint8_t kind;               /* 0 for a directory, else the entry type of a FILEHEADER */
    uint8_t reserved;
    uint16_t nameLen;           /* 1..255 */
    uint32_t nameCrc;           /* CRC-32 of the name */
    uint32_t mode;
    uint32_t mtime;
    uint32_t atime;
} DIRHEADER;

typedef struct FILEHEADER {
    uint32_t crc;               /* CRC-32 of encoded bytes 4..63 */
    uint8_t type;               /* ARCH_ENTRY_FILE, _ENVELOPE or _SIGNATURE */
    uint8_t compression;        /* 1 for a compressed stream; readers go by the type */
    uint16_t nameLen;           /* 1..255 */
    uint32_t nameCrc;
    uint32_t mode;
    uint32_t mtime;
    uint32_t atime;
    uint32_t storedSize;        /* bytes after the name */
    uint32_t reserved1;
    uint32_t originalSize;      /* size before compression */
    uint32_t reserved2;
    uint8_t digest[20];         /* zero-chaining SHA-1 of the stored bytes */
    uint32_t reserved3;
} FILEHEADER;

/* The format's CRC-32: reflected polynomial 0xEDB88320, register starting at 0, result
 * complemented. "abc" gives 0x359A672F. */
uint32_t arch_crc32(const void* data, size_t len);
/* Copies the CRC's 256-entry table (for records that keep their own copy). */
void arch_crc32_table(uint32_t table[256]);

/* Explicit little-endian conversion between the records and their file bytes. */
void arch_main_encode(const MAINHEADER* h, uint8_t out[ARCH_MAIN_HEADER_SIZE]);
void arch_main_decode(const uint8_t in[ARCH_MAIN_HEADER_SIZE], MAINHEADER* h);
void arch_dir_encode(const DIRHEADER* h, uint8_t out[ARCH_DIR_HEADER_SIZE]);
void arch_dir_decode(const uint8_t in[ARCH_DIR_HEADER_SIZE], DIRHEADER* h);
void arch_file_encode(const FILEHEADER* h, uint8_t out[ARCH_FILE_HEADER_SIZE]);
void arch_file_decode(const uint8_t in[ARCH_FILE_HEADER_SIZE], FILEHEADER* h);

/* Set the record's CRC field from its encoded bytes (main header: 8..47, directory
 * header: 4..23, file header: 4..63). */
void arch_main_seal(MAINHEADER* h);
void arch_dir_seal(DIRHEADER* h);
void arch_file_seal(FILEHEADER* h);
/* The CRC step of the writer and reader: which 0 seals main, 1 dir, anything else file. */
void arch_seal_header(int which, MAINHEADER* main, DIRHEADER* dir, FILEHEADER* file);

/* A fresh main header: magic, the three header sizes, version 3, the given type and
 * creation time, everything else 0. */
void arch_main_init(MAINHEADER* h, uint8_t type, uint32_t created);

/* Checks of encoded headers, with the format's codes:
 * main: 0, ARCH_ERR_MAGIC (also for fewer than 48 bytes), ARCH_ERR_MAIN_CRC;
 * dir (24 bytes, kind 0): 0, ARCH_ERR_DIR_CRC, ARCH_ERR_DIR_NAME_SIZE;
 * file (64 bytes): 0, ARCH_ERR_FILE_CRC, ARCH_ERR_FILE_NAME_SIZE. */
int arch_main_check(const uint8_t* raw, size_t len);
int arch_dir_check(const uint8_t raw[ARCH_DIR_HEADER_SIZE]);
int arch_file_check(const uint8_t raw[ARCH_FILE_HEADER_SIZE]);

/* Where the CMS blocks start, located from the end of a file of fileSize bytes. Answers 0,
 * or ARCH_ERR_BAD_ENVELOPE / ARCH_ERR_BAD_SIGNATURE when the block is absent or cannot fit
 * in the file. */
int arch_envelope_offset(uint64_t fileSize, uint32_t envLen, uint32_t signLen, uint64_t* offset);
int arch_signature_offset(uint64_t fileSize, uint32_t signLen, uint64_t* offset);

/* Range rule for a type-1 entry whose stored bytes start at dataOffset: 0, or
 * ARCH_ERR_RANGE when its bytes and the CMS entries cannot all fit in the file. */
int arch_range_check(uint64_t dataOffset, uint32_t storedSize, uint32_t envLen, uint32_t signLen,
                     uint64_t fileSize);

/* Priority written for a requested value: below 1 gives 3, above 5 gives 5. */
uint8_t arch_priority_clamp(int requested);
/* Priority of a stored byte in a node-store listing: 0 and values above 5 read as 3. */
int arch_priority_for_listing(uint8_t stored);
/* Priority of a stored byte in the archive's main information: 0 reads as 3. */
int arch_priority_for_info(uint8_t stored);

/* Turns a 20-byte digest into the 32-character reference string (plus a terminating zero)
 * over the alphabet "0123456789ABCDEFGHJKMNPRSTUVWXYZ". */
void Hash2Ref(const unsigned char* hash, char* ref);

#ifdef __cplusplus
}
#endif

#endif
