// Seams of the TLS layer for tests: the dynamic loader calls of the OpenSSL binding and the
// system log. Production code always uses dlopen/dlsym/dlclose and syslog; nothing in the
// environment can redirect either.
#pragma once

#include <cstddef>

#include "foundation/provider/kcsp_loader.h"

namespace zelto::tls {

using Loader = zelto::kcsp::Loader;

// Installs a loader (nullptr restores the system loader). Not for use while a binding runs.
void SetLoader(const Loader* loader);
// Drops the binding (pointers cleared, library closed) so that a test can bind again
// through another loader. No TLS object may be alive.
void UnloadForTest();

// Receives each system log line instead of syslog (nullptr restores syslog).
using LogSink = void (*)(int priority, const char* line);
void SetLogSink(LogSink sink);

// The system's text for error number e (buf of size bytes may receive it).
const char* system_error_text(int e, char* buf, size_t size);

// True when path (links followed, as the caller's own files are) names a regular file: the
// only kind of key, certificate or CA file handed to OpenSSL, whose open of a FIFO nobody
// writes would wait for ever.
bool regular_file(const char* path);

// Writes one line to the system log (or the sink) at priority.
void log_line(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zelto::tls
