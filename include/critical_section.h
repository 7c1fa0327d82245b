/* Critical sections over a POSIX mutex whose storage the caller supplies (at least
 * sizeof(pthread_mutex_t) bytes, suitably aligned). Thread-safe builds only. */
#ifndef ZELTO_CRITICAL_SECTION_H
#define ZELTO_CRITICAL_SECTION_H

#ifdef __cplusplus
extern "C" {
#endif

void InitializeCriticalSection(void* cs);
void EnterCriticalSection(void* cs);
void LeaveCriticalSection(void* cs);
void DeleteCriticalSection(void* cs);

#ifdef __cplusplus
}
#endif

#endif
