/* Lock files that serialise writers of one file across processes, and two small file
 * writers. */
#ifndef ZELTO_LOCKFILE_H
#define ZELTO_LOCKFILE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Appends "hh:mm:ss message\r\n" (message at most 511 characters) to path, creating it with
 * mode 0200 when it does not open: 0 written; 1 the file neither opens nor can be created (a
 * FIFO nobody reads is not waited for); 2 a write fell short. */
int toLog(const char* path, const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;
/* Replaces path by a new file (mode 0200 within the umask; a link under the name is replaced,
 * never followed) holding the len bytes of buf, written aside in path's folder and renamed
 * over the name once whole and flushed: 0; 1 the file cannot be created or named; 2 a write
 * fell short (a full disk) or its flush failed. A call that fails or is killed at any step
 * leaves what stood under the name whole. The folder is not flushed (diagnostics). */
int toLogData(const char* path, const unsigned char* buf, int len);

#ifdef __cplusplus
}

/* An exclusive lockf lock on a lock file. The file is opened without following a symbolic
 * link, never truncated, and accepted only when it is a regular file owned by the effective
 * user; otherwise fd is -1, error holds the reason and the lock calls return 2. */
class _lockclass {
public:
    int error = 0;
    int fd = -1;

    explicit _lockclass(const char* path);
    /* The lock file name inside an open directory. */
    _lockclass(int dirfd, const char* name);
    ~_lockclass();
    _lockclass(const _lockclass&) = delete;
    _lockclass& operator=(const _lockclass&) = delete;

    /* Waits for the lock: the result of lockf (0 or -1); 2 without a lock file. */
    int enter();
    /* As enter, without waiting. */
    int try_enter();
    /* Releases the lock: 0; 2 without a lock file. */
    int leave();
    int leave2();

private:
    void open_checked(int dirfd, const char* name);
};
#endif

#endif
