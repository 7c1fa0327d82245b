/* Reader-writer lock of four kinds (thread-safe builds only):
 *   0  process-private POSIX lock;
 *   1  process-shared POSIX lock in an anonymous shared mapping (shared with children);
 *   2  process-shared POSIX lock in System V shared memory (key ftok(name, 123));
 *   3  System V semaphore pair (key ftok(name, 111)): semaphore 0 counts writers,
 *      semaphore 1 readers; every change is undone when its process dies.
 * The System V objects outlive the process; each lock keeps its own ids. */
#ifndef ZELTO_XRWLOCK_H
#define ZELTO_XRWLOCK_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct xrwlock_t {
    int kind;
    void* lock;             /* kinds 0 to 2: the pthread_rwlock_t */
    int shmid;              /* kind 2: this lock's segment */
    int semid;              /* kind 3: this lock's semaphore set */
    int created;            /* kind 2: 1 when this lock created (and initialised) the segment */
} xrwlock_t;

/* Ids of the last kind-2 and kind-3 lock set up in the process (-1 before). */
extern int xrw_shmid;
extern int xrw_semid;

/* 0; 100 key or mapping failure; 101 no id (kind 2 also when a segment of the key exists with
 * another size: it is never removed); 102 attach failure; else the thread library's error.
 * A kind above 3 gives 0 and sets nothing up. */
int xrwlock_init(xrwlock_t* l, int kind, const char* name);
/* 0; the thread library's error; 1 when the semaphore operation fails. */
int xrwlock_rdlock(xrwlock_t* l);
int xrwlock_wrlock(xrwlock_t* l);
/* Releases a read hold (which 0) or a write hold (which 1); another which does nothing. */
int xrwlock_unlock(xrwlock_t* l, int which);
int xrwlock_urlock(xrwlock_t* l);
int xrwlock_uwlock(xrwlock_t* l);
/* Destroys the lock of kinds 0 and 1 (storage kept); nothing for kinds 2 and 3. */
int xrwlock_destroy(xrwlock_t* l);

#ifdef __cplusplus
}
#endif

#endif
