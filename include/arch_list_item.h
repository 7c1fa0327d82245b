/* One entry of an archive listing: a source directory listing made by the writer, or the
 * entries of an archive file listed by the reader. */
#ifndef ZELTO_ARCH_LIST_ITEM_H
#define ZELTO_ARCH_LIST_ITEM_H

#include <stdint.h>

typedef struct ArchListItem {
    uint32_t kind;     /* 0 directory, 1 file */
    char* name;        /* entry name, owned by the lister */
    uint32_t size;     /* source listing: file size; archive listing: stored size (0 for a
                          directory); added memory blocks: bytes to add */
    uint32_t origSize; /* source listing: file size; archive listing: original size */
    uint32_t mode;     /* file type and permission bits */
    uint32_t mtime;
    uint32_t atime;
    uint32_t reserved; /* 0 */
} ArchListItem;

#endif
