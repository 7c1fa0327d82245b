/* The byte queue of the socket: a first-in first-out chain of 1024-byte blocks. It is the
 * read-ahead queue of every TSOCK and the pending input of the proxy negotiation.
 * Invariant: size equals the sum of (bufend - bufpos) over all blocks; a block whose bytes
 * are all consumed is freed at once. */
#ifndef ZELTO_BUFCHAIN_H
#define ZELTO_BUFCHAIN_H

#define BUFCHAIN_GRANULE_SIZE 1024

typedef struct bufchain_granule {
    struct bufchain_granule* next; /* following block, NULL for the last */
    long bufend;                   /* bytes stored in data (1..1024) */
    long bufpos;                   /* bytes of data already consumed */
    unsigned char data[BUFCHAIN_GRANULE_SIZE];
} bufchain_granule;

typedef struct bufchain_tag {
    bufchain_granule* head; /* first block, NULL when empty */
    bufchain_granule* tail; /* last block, NULL when empty */
    long size;              /* total number of queued bytes */
} bufchain_tag;

#ifdef __cplusplus
extern "C" {
#endif

/* An empty queue (no blocks are freed: use bufchain_clear for a queue in use). */
void bufchain_init(bufchain_tag* q);
/* Frees every block; the queue is empty afterwards. */
void bufchain_clear(bufchain_tag* q);
/* Appends len bytes (0 does nothing): the free space of the last block first, then new
 * blocks. Returns 0, or -1 when a block cannot be allocated (the bytes stored before
 * stay queued and counted). */
int bufchain_add(bufchain_tag* q, const void* data, long len);
/* Drops the first len bytes; len is limited to the queued count. */
void bufchain_consume(bufchain_tag* q, long len);
/* Copies the first len bytes into out without consuming them; len is limited to the
 * queued count. */
void bufchain_fetch(const bufchain_tag* q, void* out, long len);

#ifdef __cplusplus
}
#endif

#endif
