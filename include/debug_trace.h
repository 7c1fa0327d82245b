/* Trace writer of the debug builds. A trace line is a 23-character local time stamp
 * "YYYY/MM/DD hh:mm:ss.mmm" (or 23 blanks), a blank and the message (at most 639
 * characters) written to <dir>/debugx/<file>; writers of all threads and processes are
 * serialised by the lock file <dir>/debugx/<file>.lock. dir NULL means "/tmp".
 * These functions exist only in the debug builds (ZELTO_DEBUG_TRACE). */
#ifndef ZELTO_DEBUG_TRACE_H
#define ZELTO_DEBUG_TRACE_H

#ifdef __cplusplus
extern "C" {
#endif

#define DEBUGX_MESSAGE_MAX 639

/* Writes one trace line; always 0. A trace that cannot be written (a FIFO in its place is
 * not waited for) is skipped silently. */
int debugx(const char* dir, const char* file, int stamped, const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 4, 5)))
#endif
    ;
/* Result line of the archive and CMS functions; returns code. */
int returnx(const char* dir, const char* file, const char* name, void* handle, int code, int ext);
/* Result line of the exchange functions; returns code. */
int returnz(const char* dir, const char* file, const char* name, void* handle, int code, int ext);
/* Copies src, shortened to size - 4 characters and "..." when it has size characters or
 * more. Returns dst. */
char* strcpyx(char* dst, const char* src, int size);

#ifdef __cplusplus
}
#endif

/* A trace call that disappears, arguments included, from the builds without tracing. */
#if defined(ZELTO_DEBUG_TRACE) && ZELTO_DEBUG_TRACE
#define DEBUGX(...) debugx(__VA_ARGS__)
#else
#define DEBUGX(...) ((void)0)
#endif

#endif
