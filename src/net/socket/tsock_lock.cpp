// Process-wide state of the socket module: the module lock and the global abort flag.
#include "tsock.h"

_tsock_lock_sec tsock_lock;
int TSOCK::GlobalStatus = 0;
