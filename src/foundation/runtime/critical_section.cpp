// Critical sections over caller-supplied mutex storage (thread-safe builds).
#if ZELTO_THREAD_SAFE

#include "critical_section.h"

#include <pthread.h>

extern "C" {

void InitializeCriticalSection(void* cs) { pthread_mutex_init(static_cast<pthread_mutex_t*>(cs), nullptr); }
void EnterCriticalSection(void* cs) { pthread_mutex_lock(static_cast<pthread_mutex_t*>(cs)); }
void LeaveCriticalSection(void* cs) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(cs)); }
void DeleteCriticalSection(void* cs) { pthread_mutex_destroy(static_cast<pthread_mutex_t*>(cs)); }

}  // extern "C"

#endif  // ZELTO_THREAD_SAFE
