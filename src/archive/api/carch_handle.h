// Internals shared by the archive API functions: the handle record with its private part,
// the frame's checks and the trace lines of the debug builds.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "carch_api.h"
#include "debug_trace.h"

namespace zelto::carch {

constexpr const char* kTraceFile = "carch_debug.txt";

// Longest archive file name a handle takes.
constexpr size_t kMaxFileName = 255;

// The handle handed out: the public record first (zero-filled), then what the API keeps for
// itself (standard layout, so the public record at its start and the handle share one
// address). Callers see only the pointer.
struct Handle {
    ARCH_STRUCT s;
};
static_assert(std::is_standard_layout<Handle>::value, "the public record starts the handle");

inline Handle* handle_of(ARCH_STRUCT* a) { return reinterpret_cast<Handle*>(a); }

// The handle when h is registered, else nullptr.
ARCH_STRUCT* registered(void* h);

// Low 32 bits of the handle pointer, as the trace lines show it.
inline unsigned trace_id(const void* h) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)); }

inline const char* text_or_null(const char* s) { return s ? s : "NULL"; }

// The result line of the debug builds; returns code.
inline int result(const char* name, void* h, int code, int ext) {
#if ZELTO_DEBUG_TRACE
    return returnx(nullptr, kTraceFile, name, h, code, ext);
#else
    (void)name;
    (void)h;
    (void)ext;
    return code;
#endif
}

// Stores the component's code as the detail and answers the API's code.
inline int fail(const char* name, ARCH_STRUCT* a, int code, int detail) {
    a->lastError = detail;
    return result(name, a, code, detail);
}

inline bool dn_ok(const char* dn) {
    if (!dn) return false;
    size_t n = 0;
    while (n <= CARCH_DN_MAX && dn[n]) ++n;
    return n >= 3 && n <= CARCH_DN_MAX;
}

// Copies a DN text of at most CARCH_DN_MAX characters (longer texts are cut at the bound).
void copy_dn(char* dst, const char* src);

// A bad item of the entry functions.
bool bad_item(const ArchListItem* item);

// Releases the recipient records.
void release_recipients(ARCH_STRUCT* a);

// Imports the session key before an extraction from an enveloped archive: 0 or the result.
int import_session_key(ARCH_STRUCT* a, const char* name);

// The CMS entry of type (ARCH_ENTRY_SIGNATURE or ARCH_ENTRY_ENVELOPE) of a reading handle
// into der: 0, or 12 traced under name with the reader's code as the handle's detail.
int read_cms_entry(const char* name, ARCH_STRUCT* a, int type, std::vector<unsigned char>* der);

}  // namespace zelto::carch

// The signing step of CArchClose for a signed writing handle: 0, 11, 12, 13 or the code of
// the signer-certificate check.
extern "C" int CreateSignArchCMS(void* h);
