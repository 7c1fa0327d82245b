/* Result codes of the archive format and its reader (extended codes; their texts are in
 * the table of extended error texts). */
#ifndef ZELTO_ARCHIVE_CODES_H
#define ZELTO_ARCHIVE_CODES_H

enum ArchFormatCode {
    ARCH_ERR_MAGIC = 224,          /* "Error of MAGIC-header of message" */
    ARCH_ERR_NOT_FOUND = 225,      /* "Object not found" */
    ARCH_ERR_MAIN_CRC = 226,       /* "Error CRC of Main-header" */
    ARCH_ERR_MEMO_CRC = 227,       /* "Error CRC of Memo-field" */
    ARCH_ERR_DIR_CRC = 228,        /* "Error CRC of DIR header" */
    ARCH_ERR_DIR_NAME_SIZE = 229,  /* "Error size of DIR name" */
    ARCH_ERR_DIR_NAME_CRC = 230,   /* "Error CRC of DIR name" */
    ARCH_ERR_FILE_CRC = 231,       /* "Error CRC of FILE header" */
    ARCH_ERR_FILE_NAME_SIZE = 232, /* "Error size of FILE name" */
    ARCH_ERR_FILE_NAME_CRC = 233,  /* "Error CRC of FILE name" */
    ARCH_ERR_DATA_CRC = 234,       /* "Error CRC of FILE" */
    ARCH_ERR_RANGE = 235,          /* "Out of message range" */
    ARCH_ERR_NO_CSP = 236,         /* "Class TSCSP is not loaded" */
    ARCH_ERR_BAD_ENVELOPE = 237,   /* "Bad block CMS-Envp" */
    ARCH_ERR_BAD_SIGNATURE = 238   /* "Bad block CMS-Sign" */
};

#endif
