// The exchange handle behind PIPE_STRUCT and the steps every exchange function shares:
// registry lookup, the abort flag, the trace lines.
#pragma once

#include <cstdint>

#include "exchange_api.h"

class THList;

namespace zelto::exchange {

// The record handed out as the handle (its first member, so the two addresses are equal)
// and what only the library needs.
struct VcHandle {
    PIPE_STRUCT pipe;
    // A duplicate of the server connection's descriptor, taken at the open and closed by
    // vcClose under the registry's lock: vcAbort shuts the connection down through it, so it
    // never meets a descriptor number that the owner's thread closed and the process reused.
    int abortFd;
    // Set, under the registry's lock, by the vcClose that ends the handle: a second vcClose of
    // it from another thread finds it taken and answers the bad-handle code.
    bool closing;
    // The last proxy URL given with vcSetParam 2 was refused: the session's store makes no
    // connection, and neither does the signer check of a receive.
    bool proxyRefused;
};

inline VcHandle* handle_of(PIPE_STRUCT* p) { return reinterpret_cast<VcHandle*>(p); }

// The registry of open handles (NULL before start-up).
THList* registry();
// The handle when h is registered, else NULL.
PIPE_STRUCT* lookup(void* h);

// The abort flag is set by another thread: every access is atomic.
inline bool is_aborted(const PIPE_STRUCT* p) { return __atomic_load_n(&p->aborted, __ATOMIC_SEQ_CST) != 0; }
inline void set_aborted(PIPE_STRUCT* p) { __atomic_store_n(&p->aborted, 1, __ATOMIC_SEQ_CST); }

void set_last_error(int code);

// A new handle with its confirmation buffer and parser (the store is the caller's); NULL
// when memory runs out. free_handle releases everything the handle owns.
PIPE_STRUCT* new_handle(int remote);
void free_handle(PIPE_STRUCT* p);

// Copies src into dst of size bytes, cut to size - 1 characters; NULL src gives "".
void copy_text(char* dst, const char* src, size_t size);
// True when src (NULL counts as "") fits a field of size bytes.
bool fits(const char* src, size_t size);
// True when a certificate store (host, port as vcOpenRemote takes them) fits the handle's
// storeHost and the store URL of an archive handle (the signer check of a receive).
bool store_fits(const char* host, int port);

// The handle as shown in trace lines: its low 32 bits.
inline unsigned trace_id(const void* h) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)); }

// Directory of the trace file; NULL (the default) is the trace writer's default folder. Tests
// point it to a folder of their own.
extern const char* trace_dir;
extern const char* const kTraceFile;

// The exit line of an exchange function (debug builds): its name, the handle, the result and
// the handle's detail (0 without a handle). Returns code.
int finish(const char* name, void* h, const PIPE_STRUCT* p, int code);
// The same exit line with the detail given.
int finish_detail(const char* name, void* h, int detail, int code);

// Result of a step that failed in the store: the store's code becomes the detail; 2002 when
// the handle was aborted while the store worked, else the step's own code.
inline int store_failure(PIPE_STRUCT* p, int storeCode, int code) {
    p->detail = storeCode;
    return is_aborted(p) ? VC_ERR_ABORTED : code;
}

}  // namespace zelto::exchange

#if defined(ZELTO_DEBUG_TRACE) && ZELTO_DEBUG_TRACE
#define VC_TRACE(...) debugx(::zelto::exchange::trace_dir, ::zelto::exchange::kTraceFile, 1, __VA_ARGS__)
#else
#define VC_TRACE(...) ((void)0)
#endif
