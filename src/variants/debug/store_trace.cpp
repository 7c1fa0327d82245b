// The store trace of the single-threaded debug build: the certificate store client's lines
// go to one fixed file under /tmp.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "build_traces.h"
#include "foundation/runtime/log_line.h"

extern "C" void DebugLog(const char* format, ...) {
    if (!format) return;
    va_list ap;
    va_start(ap, format);
    // A fixed name in a shared folder: another user's link there must not redirect the line.
    zelto::write_log_line(STORE_TRACE_PATH, true, format, ap);
    va_end(ap);
}

extern "C" char* timet2string(char* buf, long t) {
    if (!buf) return buf;
    const time_t tt = static_cast<time_t>(t);
    struct tm lt;
    if (!localtime_r(&tt, &lt)) {
        buf[0] = '\0';
        return buf;
    }
    // Years past 9999 would lengthen the text: the caller's 20 bytes are never exceeded.
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%4d %02d:%02d:%02d", lt.tm_mday, lt.tm_mon + 1, lt.tm_year + 1900,
                  lt.tm_hour, lt.tm_min, lt.tm_sec);
    const size_t n = strnlen(text, 19);
    std::memcpy(buf, text, n);
    buf[n] = '\0';
    return buf;
}
