// System log lines of the TLS layer. The library never opens the log: identity and facility
// are the process's.
#include <syslog.h>

#include <cstdarg>
#include <cstdio>

#include "net/tls_loader.h"

namespace zelto::tls {
namespace {
LogSink g_sink = nullptr;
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
