// The byte queue: a chain of 1024-byte blocks, filled at the tail and drained at the head.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bufchain.h"
#include "net/socket/bufchain_scan.h"

extern "C" {

// Makes the queue empty without freeing anything; bufchain_clear calls it after it has freed the
// blocks.
void bufchain_init(bufchain_tag* q) {
    q->head = nullptr;
    q->tail = nullptr;
    q->size = 0;
}

void bufchain_clear(bufchain_tag* q) {
    for (bufchain_granule* b = q->head; b;) {
        bufchain_granule* next = b->next;
        std::free(b);
        b = next;
    }
    bufchain_init(q);
}

// Tops up the tail block and then appends new zeroed blocks. With a tail at bufend 1000 and len
// 2000, 24 bytes go to the tail, then blocks of 1024 and 952. A null pointer or a len of 0 or less
// changes nothing and returns 0. On an allocation failure it returns -1, and the bytes already
// added stay queued and counted.
int bufchain_add(bufchain_tag* q, const void* data, long len) {
    const auto* in = static_cast<const unsigned char*>(data);
    if (len <= 0 || !in) return 0;
    if (q->tail && q->tail->bufend < BUFCHAIN_GRANULE_SIZE) {
        const long n = std::min(len, BUFCHAIN_GRANULE_SIZE - q->tail->bufend);
        std::memcpy(q->tail->data + q->tail->bufend, in, static_cast<size_t>(n));
        q->tail->bufend += n;
        q->size += n;
        in += n;
        len -= n;
    }
    while (len > 0) {
        auto* b = static_cast<bufchain_granule*>(std::calloc(1, sizeof(bufchain_granule)));
        if (!b) return -1;
        const long n = std::min<long>(len, BUFCHAIN_GRANULE_SIZE);
        std::memcpy(b->data, in, static_cast<size_t>(n));
        b->bufend = n;
        if (q->tail)
            q->tail->next = b;
        else
            q->head = b;
        q->tail = b;
        q->size += n;
        in += n;
        len -= n;
    }
    return 0;
}

// The length is clamped to size, and a length of 0 or less does nothing. Blocks drained completely
// are freed; a partial drain only moves bufpos forward in the head block.
void bufchain_consume(bufchain_tag* q, long len) {
    len = std::min(len, q->size);
    while (len > 0 && q->head) {
        bufchain_granule* b = q->head;
        const long avail = b->bufend - b->bufpos;
        if (len < avail) {
            b->bufpos += len;
            q->size -= len;
            return;
        }
        q->head = b->next;
        if (!q->head) q->tail = nullptr;
        std::free(b);
        q->size -= avail;
        len -= avail;
    }
}

// Copies from the head without removing anything, at most size bytes, so out must hold the smaller
// of len and size.
void bufchain_fetch(const bufchain_tag* q, void* out, long len) {
    auto* o = static_cast<unsigned char*>(out);
    len = std::min(len, q->size);
    for (const bufchain_granule* b = q->head; b && len > 0; b = b->next) {
        const long n = std::min(len, b->bufend - b->bufpos);
        std::memcpy(o, b->data + b->bufpos, static_cast<size_t>(n));
        o += n;
        len -= n;
    }
}

}  // extern "C"

namespace zelto::net {

// Offsets count from the first unread byte. Inside the block where a match occurs, a NUL before
// the first LF wins: "ab\0c\n" gives 2. A NUL after that LF is never seen, and -1 means neither
// byte was found at or after from.
long bufchain_find_line_end(const bufchain_tag* q, long from) {
    long base = 0;
    for (const bufchain_granule* b = q->head; b; b = b->next) {
        const long avail = b->bufend - b->bufpos;
        if (from < base + avail) {
            const long skip = std::max(0L, from - base);
            const unsigned char* p = b->data + b->bufpos + skip;
            const size_t n = static_cast<size_t>(avail - skip);
            // The first LF, then the first NUL before it: two vectorised scans.
            const auto* lf = static_cast<const unsigned char*>(std::memchr(p, '\n', n));
            const size_t upto = lf ? static_cast<size_t>(lf - p) : n;
            const auto* nul = static_cast<const unsigned char*>(std::memchr(p, '\0', upto));
            if (nul) return base + skip + (nul - p);
            if (lf) return base + skip + (lf - p);
        }
        base += avail;
    }
    return -1;
}

// Returns the offset just past the LF that ends a header block, skipping each LF whose next line
// starts with a space or tab. "A: 1\n b\nC" gives 8, because the LF at 4 is followed by a space.
// An empty first line ("\n" or "\r\n") ends at once. An LF that is the last byte of a block waits
// for the next block's first byte; when no block follows, the result is -1.
long bufchain_find_header_end(const bufchain_tag* q, long from) {
    long base = 0;
    long waiting = -1;  // the end of a line whose LF closed the block before
    for (const bufchain_granule* b = q->head; b; b = b->next) {
        const long avail = b->bufend - b->bufpos;
        // Skipping an empty block keeps a pending line end waiting for the next real byte.
        if (avail <= 0) continue;
        const unsigned char* d = b->data + b->bufpos;
        if (waiting >= 0) {
            if (d[0] != ' ' && d[0] != '\t') return waiting;
            waiting = -1;
        }
        // One pass over the bytes from offset from on: each LF is looked at once.
        for (long i = std::max(0L, from - base); i < avail;) {
            const auto* lf = static_cast<const unsigned char*>(std::memchr(d + i, '\n', static_cast<size_t>(avail - i)));
            if (!lf) break;
            const long at = lf - d;
            const long end = base + at + 1;
            if (end <= 2) return end;
            if (at + 1 == avail) {
                waiting = end;
                break;
            }
            if (d[at + 1] != ' ' && d[at + 1] != '\t') return end;
            i = at + 1;
        }
        base += avail;
    }
    return -1;
}

}  // namespace zelto::net
