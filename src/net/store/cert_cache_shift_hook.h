// A test's hold on an addition to the shared certificate cache at the edges of its move: the
// hook runs under the cache lock just before the records move down and again once the new
// record is whole. A test stops a writer there to kill it at a known point. Production code
// installs none.
#pragma once

namespace zelto::cert_cache {

enum class ShiftStep { Before, After };
using ShiftHook = void (*)(ShiftStep step);

// Installs the hook for the process (nullptr removes it).
void set_shift_hook(ShiftHook hook);

}  // namespace zelto::cert_cache
