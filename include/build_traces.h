/* Trace writers that exist in one library build only (look them up with dlsym when a
 * program may load another build).
 *
 * libzelto-core-debug (single-threaded, with debug traces):
 *   DebugLog appends "hh:mm:ss message\r\n" (message cut to 511 characters) to the store
 *   trace "/tmp/debug_zelto_crt.txt", creating it with mode 0200; a symbolic link at that
 *   name is not followed, and anything but a regular file there (a FIFO, never waited for)
 *   takes nothing (nothing is written). Nothing is reported.
 *   timet2string writes t as local time "DD/MM/YYYY hh:mm:ss" into buf (20 bytes) and
 *   returns buf.
 *
 * libzelto-core_r (thread-safe, without debug traces):
 *   debugWriteFile appends "func() - source:line\tmsg\n" (at most 1023 characters, the
 *   newline kept) to logPath, or to "/tmp/debug.txt" (not through a symbolic link, and only
 *   a regular file) when logPath is NULL. source is srcFile after its last '/' or '\'; NULL
 *   texts count as "". No open waits for a FIFO's reader. A file that does not open is
 *   skipped silently. */
#ifndef ZELTO_BUILD_TRACES_H
#define ZELTO_BUILD_TRACES_H

#ifdef __cplusplus
extern "C" {
#endif

#define STORE_TRACE_PATH "/tmp/debug_zelto_crt.txt"
#define DEBUG_WRITE_FILE_DEFAULT "/tmp/debug.txt"

void DebugLog(const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;
char* timet2string(char* buf, long t);

void debugWriteFile(const char* logPath, char* srcFile, char* func, int line, char* msg);

#ifdef __cplusplus
}
#endif

#endif
