// The one-line log writer behind toLog, shared with the build-specific trace writers.
#pragma once

#include <cstdarg>

namespace zelto {

// Appends "hh:mm:ss message\r\n" (message cut to 511 characters) to path, creating it with
// mode 0200 when it does not open. With no_follow a symbolic link at path is neither
// followed nor replaced (the line is then not written). 0 written; 1 not opened; 2 short write.
int write_log_line(const char* path, bool no_follow, const char* format, va_list ap);

}  // namespace zelto
