// The process's file-creation mask.
#pragma once

#include <sys/types.h>

namespace zelto {

// Read without changing it (umask() would, for a moment, for every thread); 077 when it
// cannot be read.
mode_t process_umask();

}  // namespace zelto
