// Linked into every test program: before main, the program moves into an IPC namespace of
// its own when it may (root), so the host-wide certificate cache, a System V segment with a
// fixed key, is neither read from the host nor shared with the suites ctest runs beside it.
// Without root the program keeps the host's namespace; the tests that must not share it
// isolate themselves (support/env/ipc_isolation.h) and skip.
#include <sched.h>
#include <unistd.h>

namespace {

const bool kOwnIpcNamespace = geteuid() == 0 && unshare(CLONE_NEWIPC) == 0;

}  // namespace
