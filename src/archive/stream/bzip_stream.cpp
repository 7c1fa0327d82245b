// The compressed stream layer: bzip2's high-level stream semantics over the core, with file
// I/O through a hook object or stdio.
#include "bzip_stream.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <new>

#include "archive/stream/bz_core.h"

namespace {

using zelto::BzCore;

// The stream record behind BZFILE.
struct BzStream {
    // With a hook this is whatever the hook's fopen returned; it is handed back to the hook's
    // calls and never given to stdio.
    FILE* handle = nullptr;
    // Writing stages each piece of compressed output here before it goes out; reading loads
    // compressed input here and the decompressor takes it from here, so unused bytes later point
    // into it.
    uint8_t buf[BZ_STREAM_BUFFER];
    int bufN = 0;
    bool writing = false;
    // Deleting the record destroys the core, which ends whichever side was initialised.
    BzCore strm;
    // Later calls read this: write close finishes the stream only while it is BZ_OK,
    // BZ2_bzReadGetUnused needs BZ_STREAM_END, BZ2_bzread returns 0 once it is BZ_STREAM_END, and
    // BZ2_bzerror reports it.
    int lastErr = BZ_OK;
    bool initialisedOk = false;
    TBZipIOHook* hook = nullptr;
    bool hookEof = false;  // the hook's last read returned nothing
};

// Stores a code through the caller's pointer and in the stream.
void set_err(int* error, BzStream* s, int code) {
    // The open and close functions pass a null stream because the record does not yet exist or is
    // about to be deleted.
    if (error) *error = code;
    if (s) s->lastErr = code;
}

// A hook's handle is not a stdio stream, so ferror is asked only without a hook.
bool stdio_error(const BzStream* s) { return !s->hook && std::ferror(s->handle); }

// Writes n bytes of compressed output from the stream buffer.
bool put_output(BzStream* s, size_t n) {
    // The compressing hook returns 0 on any failure, so a short count is how its failure shows
    // here.
    const size_t written = s->hook ? s->hook->BZ2_Hook_fwrite(s->buf, 1, n, s->handle)
                                   : std::fwrite(s->buf, 1, n, s->handle);
    return written == n && !stdio_error(s);
}

// The checks and allocation shared by both open functions.
BzStream* new_stream(int* error, FILE* f, TBZipIOHook* hook, bool paramsOk) {
    set_err(error, nullptr, BZ_OK);
    // Null f is checked before ferror so ferror never sees a null stream.
    if (!f || !paramsOk) {
        set_err(error, nullptr, BZ_PARAM_ERROR);
        return nullptr;
    }
    if (!hook && std::ferror(f)) {
        set_err(error, nullptr, BZ_IO_ERROR);
        return nullptr;
    }
    // Allocation failure becomes BZ_MEM_ERROR rather than an exception.
    BzStream* s = new (std::nothrow) BzStream;
    if (!s) {
        set_err(error, nullptr, BZ_MEM_ERROR);
        return nullptr;
    }
    s->handle = f;
    s->hook = hook;
    return s;
}

BzStream* as_stream(BZFILE* b) { return static_cast<BzStream*>(b); }

}  // namespace

BZFILE* BZ2_bzWriteOpen(int* error, FILE* f, int blockSize100k, int verbosity, int workFactor, TBZipIOHook* hook) {
    const bool paramsOk = blockSize100k >= 1 && blockSize100k <= 9 && workFactor >= 0 && workFactor <= 250 &&
                          verbosity >= 0 && verbosity <= 4;
    BzStream* s = new_stream(error, f, hook, paramsOk);
    if (!s) return nullptr;
    s->writing = true;
    // A work factor of 0 is passed on as 30.
    const int rc = s->strm.compressInit(blockSize100k, verbosity, workFactor == 0 ? 30 : workFactor);
    if (rc != BZ_OK) {
        set_err(error, nullptr, rc);
        delete s;
        return nullptr;
    }
    // The compressor gets no input until BZ2_bzWrite.
    s->strm.setInput(nullptr, 0);
    s->initialisedOk = true;
    return s;
}

void BZ2_bzWrite(int* error, BZFILE* b, void* buf, int len) {
    BzStream* s = as_stream(b);
    set_err(error, s, BZ_OK);
    // Each early return stores its code in both the caller's int and lastErr.
    if (!s || !buf || len < 0) return set_err(error, s, BZ_PARAM_ERROR);
    if (!s->writing) return set_err(error, s, BZ_SEQUENCE_ERROR);
    if (stdio_error(s)) return set_err(error, s, BZ_IO_ERROR);
    if (len == 0) return set_err(error, s, BZ_OK);

    // Each pass fills at most BZ_STREAM_BUFFER bytes of output, writes them, and repeats until the
    // caller's input is all taken; a pass may produce nothing while bzip2 is still filling its
    // block.
    s->strm.setInput(static_cast<const uint8_t*>(buf), static_cast<unsigned>(len));
    for (;;) {
        s->strm.setOutput(s->buf, BZ_STREAM_BUFFER);
        const int rc = s->strm.compress(BzCore::kRun);
        // BZ_RUN_OK is the only success code for the run action.
        if (rc != BZ_RUN_OK) return set_err(error, s, rc);
        const size_t produced = BZ_STREAM_BUFFER - s->strm.availOut();
        if (produced && !put_output(s, produced)) return set_err(error, s, BZ_IO_ERROR);
        if (s->strm.availIn() == 0) return set_err(error, s, BZ_OK);
    }
}

void BZ2_bzWriteClose(int* error, BZFILE* b, int abandon, unsigned int* in, unsigned int* out) {
    BZ2_bzWriteClose64(error, b, abandon, in, nullptr, out, nullptr);
}

void BZ2_bzWriteClose64(int* error, BZFILE* b, int abandon, unsigned int* in_lo, unsigned int* in_hi,
                        unsigned int* out_lo, unsigned int* out_hi) {
    BzStream* s = as_stream(b);
    if (!s) return set_err(error, nullptr, BZ_OK);
    if (!s->writing) return set_err(error, s, BZ_SEQUENCE_ERROR);
    if (stdio_error(s)) return set_err(error, s, BZ_IO_ERROR);
    // Counts are zeroed only once the sequence and I/O checks have passed, so a later failure
    // leaves them zero.
    for (unsigned int* p : {in_lo, in_hi, out_lo, out_hi})
        if (p) *p = 0;

    // A failed finish returns with the stream still allocated; BZ2_bzclose then calls again with
    // abandon set to delete it.
    if (!abandon && s->lastErr == BZ_OK) {
        for (;;) {
            s->strm.setOutput(s->buf, BZ_STREAM_BUFFER);
            // BZ_FINISH_OK means the buffer filled with more output pending, so the loop writes it
            // and finishes again until BZ_STREAM_END.
            const int rc = s->strm.compress(BzCore::kFinish);
            if (rc != BZ_FINISH_OK && rc != BZ_STREAM_END) return set_err(error, s, rc);
            const size_t produced = BZ_STREAM_BUFFER - s->strm.availOut();
            if (produced && !put_output(s, produced)) return set_err(error, s, BZ_IO_ERROR);
            if (rc == BZ_STREAM_END) break;
        }
    }
    if (!abandon && !s->hook) {
        std::fflush(s->handle);
        if (std::ferror(s->handle)) return set_err(error, s, BZ_IO_ERROR);
    }
    // The 64-bit totals are split back into halves: 5 GiB in gives in_lo 1 GiB and in_hi 1.
    const uint64_t in = s->strm.totalIn(), out = s->strm.totalOut();
    if (in_lo) *in_lo = static_cast<unsigned int>(in);
    if (in_hi) *in_hi = static_cast<unsigned int>(in >> 32);
    if (out_lo) *out_lo = static_cast<unsigned int>(out);
    if (out_hi) *out_hi = static_cast<unsigned int>(out >> 32);
    set_err(error, nullptr, BZ_OK);
    delete s;  // ends the compressor
}

BZFILE* BZ2_bzReadOpen(int* error, FILE* f, int verbosity, int small, void* unused, int nUnused, TBZipIOHook* hook) {
    // The unused bytes must fit in buf, since they are copied there and decompressed before
    // anything is read from f.
    const bool paramsOk = (small == 0 || small == 1) && verbosity >= 0 && verbosity <= 4 && (unused || nUnused == 0) &&
                          nUnused >= 0 && nUnused <= BZ_STREAM_BUFFER;
    BzStream* s = new_stream(error, f, hook, paramsOk);
    if (!s) return nullptr;
    if (nUnused) std::memcpy(s->buf, unused, static_cast<size_t>(nUnused));
    s->bufN = nUnused;
    const int rc = s->strm.decompressInit(verbosity, small);
    if (rc != BZ_OK) {
        set_err(error, nullptr, rc);
        delete s;
        return nullptr;
    }
    s->strm.setInput(s->buf, static_cast<unsigned>(s->bufN));
    s->initialisedOk = true;
    return s;
}

void BZ2_bzReadClose(int* error, BZFILE* b) {
    BzStream* s = as_stream(b);
    if (!s) return set_err(error, nullptr, BZ_OK);
    // A writing stream is refused and left open.
    if (s->writing) return set_err(error, s, BZ_SEQUENCE_ERROR);
    set_err(error, nullptr, BZ_OK);
    delete s;  // ends the decompressor
}

int BZ2_bzRead(int* error, BZFILE* b, void* buf, int len) {
    BzStream* s = as_stream(b);
    set_err(error, s, BZ_OK);
    if (!s || !buf || len < 0) {
        set_err(error, s, BZ_PARAM_ERROR);
        return 0;
    }
    if (s->writing) {
        set_err(error, s, BZ_SEQUENCE_ERROR);
        return 0;
    }
    if (len == 0) return 0;

    // Output goes straight into the caller's buffer; input is refilled whenever the decompressor
    // has taken all it had.
    s->strm.setOutput(static_cast<uint8_t*>(buf), static_cast<unsigned>(len));
    for (;;) {
        if (stdio_error(s)) {
            set_err(error, s, BZ_IO_ERROR);
            return 0;
        }
        if (s->strm.availIn() == 0 && !myfeof(s->handle, s)) {
            size_t n;
            if (s->hook) {
                // The hook is asked for the caller's length, never more than the buffer holds.
                const size_t want = len < BZ_STREAM_BUFFER ? size_t(len) : size_t(BZ_STREAM_BUFFER);
                n = s->hook->BZ2_Hook_fread(s->buf, 1, want, s->handle);
                if (n > want) n = 0;  // a hook reporting more than it could have placed
                // Once set, myfeof reports end for this stream and no further hook read is
                // attempted.
                s->hookEof = n == 0;
            } else {
                n = std::fread(s->buf, 1, BZ_STREAM_BUFFER, s->handle);
                if (std::ferror(s->handle)) {
                    set_err(error, s, BZ_IO_ERROR);
                    return 0;
                }
            }
            s->bufN = static_cast<int>(n);
            s->strm.setInput(s->buf, static_cast<unsigned>(n));
        }
        const int rc = s->strm.decompress();
        if (rc != BZ_OK && rc != BZ_STREAM_END) {
            set_err(error, s, rc);
            return 0;
        }
        // The input has ended but the caller's buffer is not full and the stream has not ended: a
        // truncated stream, and the bytes already produced in this call are not reported.
        if (rc == BZ_OK && myfeof(s->handle, s) && s->strm.availIn() == 0 && s->strm.availOut() > 0) {
            set_err(error, s, BZ_UNEXPECTED_EOF);
            return 0;
        }
        if (rc == BZ_STREAM_END) {
            set_err(error, s, BZ_STREAM_END);
            // Returns what this call produced: len 4096 with 1000 left gives 3096.
            return len - static_cast<int>(s->strm.availOut());
        }
        // Buffer full before stream end: the next call carries on from where this stopped.
        if (s->strm.availOut() == 0) return len;
    }
}

void BZ2_bzReadGetUnused(int* error, BZFILE* b, void** unused, int* nUnused) {
    BzStream* s = as_stream(b);
    if (!s) return set_err(error, nullptr, BZ_PARAM_ERROR);
    if (s->lastErr != BZ_STREAM_END) return set_err(error, s, BZ_SEQUENCE_ERROR);
    if (!unused || !nUnused) return set_err(error, s, BZ_PARAM_ERROR);
    // The unused bytes are what stayed in s->buf after the stream end; the pointer is good only
    // until the next read or close.
    set_err(error, s, BZ_OK);
    *nUnused = static_cast<int>(s->strm.availIn());
    *unused = const_cast<uint8_t*>(s->strm.nextIn());
}

int myfeof(FILE* f, void* b) {
    const BzStream* s = static_cast<const BzStream*>(b);
    // For stdio one byte is peeked and pushed back; a null record also takes this path.
    if (s && s->hook) return s->hookEof;
    const int c = std::fgetc(f);
    if (c == EOF) return 1;
    std::ungetc(c, f);
    return 0;
}

BZFILE* bzopen_or_bzdopen(const char* path, int fd, const char* mode, int open_mode, TBZipIOHook* hook) {
    bool writing = false, small = false;
    int blockSize = 9;
    // Later letters win; "w0" asks for block size 0, which is raised to 1 below.
    for (const char* m = mode ? mode : ""; *m; ++m) {
        if (*m == 'r') writing = false;
        else if (*m == 'w') writing = true;
        else if (*m == 's') small = true;
        else if (*m >= '0' && *m <= '9') blockSize = *m - '0';
    }
    const char* fmode = writing ? "wb" : "rb";

    FILE* fp = nullptr;
    // Open mode 0 opens path (stdin or stdout for an empty one), through the hook when there is
    // one; otherwise fd is wrapped with fdopen.
    if (open_mode == 0) {
        if (!path || !*path)
            fp = writing ? stdout : stdin;
        else
            fp = hook ? hook->BZ2_Hook_fopen(path, fmode) : std::fopen(path, fmode);
    } else {
        fp = fdopen(fd, fmode);
    }
    if (!fp) return nullptr;

    int err = BZ_OK;
    BZFILE* b = writing ? BZ2_bzWriteOpen(&err, fp, blockSize < 1 ? 1 : blockSize, 0, 30, hook)
                        : BZ2_bzReadOpen(&err, fp, 0, small ? 1 : 0, nullptr, 0, hook);
    // On failure the handle opened here is closed, but never stdin or stdout.
    if (!b && fp != stdin && fp != stdout) {
        if (hook)
            hook->BZ2_Hook_fclose(fp);
        else
            std::fclose(fp);
    }
    return b;
}

BZFILE* BZ2_bzopen(const char* path, const char* mode, TBZipIOHook* hook) {
    return bzopen_or_bzdopen(path, -1, mode, 0, hook);
}

int BZ2_bzread(BZFILE* b, void* buf, int len) {
    // After stream end, reads return 0 without touching the decompressor.
    if (b && as_stream(b)->lastErr == BZ_STREAM_END) return 0;
    int err;
    const int n = BZ2_bzRead(&err, b, buf, len);
    return (err == BZ_OK || err == BZ_STREAM_END) ? n : -1;
}

int BZ2_bzwrite(BZFILE* b, void* buf, int len) {
    int err;
    BZ2_bzWrite(&err, b, buf, len);
    return err == BZ_OK ? len : -1;
}

int BZ2_bzflush(BZFILE*) { return 0; }

void BZ2_bzclose(BZFILE* b) {
    BzStream* s = as_stream(b);
    if (!s) return;
    FILE* fp = s->handle;
    TBZipIOHook* hook = s->hook;
    // The hook's close comes first; the rest of the compressed output still reaches its write.
    if (hook) hook->BZ2_Hook_fclose(fp);
    int err;
    if (s->writing) {
        BZ2_bzWriteClose(&err, b, 0, nullptr, nullptr);
        // If finishing fails, a second call with abandon set still frees the stream.
        if (err != BZ_OK) BZ2_bzWriteClose(nullptr, b, 1, nullptr, nullptr);
    } else {
        BZ2_bzReadClose(&err, b);
    }
    // A hook stream was closed through the hook above.
    if (!hook && fp != stdin && fp != stdout) std::fclose(fp);
}

const char* BZ2_bzerror(BZFILE* b, int* errnum) {
    static const char* const kNames[] = {"OK", "SEQUENCE_ERROR", "PARAM_ERROR", "MEM_ERROR", "DATA_ERROR",
                                         "DATA_ERROR_MAGIC", "IO_ERROR", "UNEXPECTED_EOF", "OUTBUFF_FULL",
                                         "CONFIG_ERROR"};
    int err = b ? as_stream(b)->lastErr : BZ_OK;
    // Success codes are positive and are reported as OK; errors index the table by their negation,
    // so BZ_IO_ERROR (-6) gives "IO_ERROR".
    if (err > 0) err = 0;
    if (errnum) *errnum = err;
    return -err <= 9 ? kNames[-err] : "???";
}

extern "C" {

// One-shot compression into a malloc'd buffer the caller releases with bzip2_free; a work factor
// of 0 leaves the choice to the library.
int bzip2_compress(unsigned char* in, long inLen, unsigned char** out, long* outLen, int blockSize100k) {
    *out = nullptr;
    *outLen = 0;
    if ((!in && inLen) || inLen < 0 || inLen > long(UINT32_MAX)) return BZ_PARAM_ERROR;
    BzCore core;
    int rc = core.compressInit(blockSize100k, 0, 0);
    if (rc != BZ_OK) return rc;
    // Room for incompressible input, computed in 32 bits as stored streams always were.
    const uint32_t n = static_cast<uint32_t>(inLen);
    // For 1000 bytes in, cap is 1000 + 100 + 128 = 1228.
    const uint32_t cap = n + n / 10 + 128;
    unsigned char* buf = static_cast<unsigned char*>(std::malloc(cap ? cap : 1));
    if (!buf) return BZ_MEM_ERROR;
    core.setInput(in, n);
    core.setOutput(buf, cap);
    // A single finish call: output that does not fit in cap leaves BZ_FINISH_OK, which is returned
    // as the failure code.
    rc = core.compress(BzCore::kFinish);
    if (rc != BZ_STREAM_END) {
        std::free(buf);
        return rc;
    }
    *out = buf;
    *outLen = static_cast<long>(cap - core.availOut());
    return BZ_OK;
}

int bzip2_uncompress(unsigned char* in, long inLen, unsigned char** out, long* outLen) {
    *out = nullptr;
    *outLen = 0;
    if ((!in && inLen) || inLen < 0 || inLen > long(UINT32_MAX)) return BZ_PARAM_ERROR;
    BzCore core;
    int rc = core.decompressInit(0, 0);
    if (rc != BZ_OK) return rc;
    // The output buffer starts at 4096 and doubles whenever it is full, refused once the doubled
    // size would pass BZ_UNCOMPRESS_LIMIT.
    size_t cap = 4096;
    unsigned char* buf = static_cast<unsigned char*>(std::malloc(cap));
    if (!buf) return BZ_MEM_ERROR;
    core.setInput(in, static_cast<unsigned>(inLen));
    core.setOutput(buf, static_cast<unsigned>(cap));
    for (;;) {
        rc = core.decompress();
        if (rc == BZ_STREAM_END) break;
        if (rc != BZ_OK) {
            std::free(buf);
            return rc;
        }
        if (core.availOut() != 0) {
            // All input taken and no stream end: a truncated stream, not a reason to loop.
            std::free(buf);
            return BZ_UNEXPECTED_EOF;
        }
        if (cap * 2 > BZ_UNCOMPRESS_LIMIT) {
            std::free(buf);
            return BZ_MEM_ERROR;
        }
        unsigned char* bigger = static_cast<unsigned char*>(std::realloc(buf, cap * 2));
        if (!bigger) {
            std::free(buf);
            return BZ_MEM_ERROR;
        }
        buf = bigger;
        // realloc may move the block, so output resumes at offset cap of the new block, after the
        // cap bytes already written.
        core.setOutput(buf + cap, static_cast<unsigned>(cap));
        cap *= 2;
    }
    *out = buf;
    *outLen = static_cast<long>(core.totalOut());
    return BZ_OK;
}

// Clearing the pointer makes a second call on it harmless.
void bzip2_free(unsigned char** p) {
    if (p && *p) {
        std::free(*p);
        *p = nullptr;
    }
}

}  // extern "C"
