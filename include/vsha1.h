/* SHA-1 engine of the library. Every digest of the archive format starts from an all-zero
 * chaining value: call vsha1_init, then vsha1_reset on the same context, then vsha1_update
 * any number of times and vsha1_final. vsha1_init alone gives the standard SHA-1. */
#ifndef ZELTO_VSHA1_H
#define ZELTO_VSHA1_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Sha1Ctx {
    int state;                /* 1 after init or reset, 0 after final; informational */
    unsigned int h[5];        /* chaining value */
    unsigned int count[2];    /* message bits so far, low word first */
    unsigned char block[64];  /* bytes of the current, incomplete block */
    unsigned char digest[20]; /* copy of the last result of vsha1_final */
} Sha1Ctx;

void vsha1_init(Sha1Ctx* ctx);
void vsha1_reset(Sha1Ctx* ctx);
/* Loads the chaining value from 20 bytes, each word least significant byte first. */
void vsha1_set(Sha1Ctx* ctx, const unsigned char* value);
void vsha1_update(Sha1Ctx* ctx, const unsigned char* data, unsigned long len);
/* Pads, writes the 20-byte digest to out and wipes the context (chaining value zero). */
void vsha1_final(Sha1Ctx* ctx, unsigned char* out);
/* Compresses one 64-byte block into h. */
void SHA1Transform(Sha1Ctx* ctx, unsigned int* h, const unsigned char* block);

#ifdef __cplusplus
}
#endif

#endif
