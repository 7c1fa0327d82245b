// System log lines of the TLS layer. The library never opens the log: identity and facility
// are the process's.
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "net/tls/tls_loader.h"

namespace zelto::tls {
namespace {
LogSink g_sink = nullptr;
}

// The GNU strerror_r answers the text, the XSI one fills the buffer: both are handled.
const char* system_error_text(int e, char* buf, size_t size) {
    auto pick = [buf](auto r) -> const char* {
        if constexpr (std::is_same_v<decltype(r), char*>)
            return r;
        else
            return buf;
    };
    buf[0] = '\0';
    return pick(strerror_r(e, buf, size));
}

void SetLogSink(LogSink sink) { g_sink = sink; }

void log_line(int priority, const char* format, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (g_sink)
        g_sink(priority, line);
    else
        syslog(priority, "%s", line);
}

}  // namespace zelto::tls
