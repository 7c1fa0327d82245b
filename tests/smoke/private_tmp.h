/* A private /tmp for the smoke programs, whose trace writers use fixed names under /tmp: a
 * mount namespace of the process's own with an empty tmpfs on /tmp. A build tree that lives
 * under /tmp (a checkout there) would vanish under it, so the folder below /tmp that holds
 * the library to load is bound back at its place. C and C++. */
#ifndef ZELTO_TESTS_SMOKE_PRIVATE_TMP_H
#define ZELTO_TESTS_SMOKE_PRIVATE_TMP_H

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

/* Creates every folder of path (absolute) that is missing: 0, or -1. */
static inline int private_tmp_mkdirs(const char* path) {
    char buf[PATH_MAX];
    size_t i;
    if (strlen(path) >= sizeof buf) return -1;
    strcpy(buf, path);
    for (i = 1; buf[i]; ++i) {
        if (buf[i] != '/') continue;
        buf[i] = '\0';
        if (mkdir(buf, 0755) != 0 && access(buf, F_OK) != 0) return -1;
        buf[i] = '/';
    }
    return mkdir(buf, 0755) == 0 || access(buf, F_OK) == 0 ? 0 : -1;
}

/* Results of enter_private_tmp. */
#define PRIVATE_TMP_OK 0
#define PRIVATE_TMP_NO_ROOT 1 /* no mount namespace of its own: the caller skips */
#define PRIVATE_TMP_FAILED 2  /* the library's folder could not be kept */

/* Enters a mount namespace with an empty /tmp in which `keep` (the library to load) is still
 * reachable by its name. The reason of a failure goes to stderr. */
static inline int enter_private_tmp(const char* keep) {
    char real[PATH_MAX];
    char top[PATH_MAX];
    char fdPath[64];
    int fd = -1;
    int rc = PRIVATE_TMP_OK;
    top[0] = '\0';
    /* The first folder below /tmp on the way to the library, when it lies under /tmp. */
    if (keep && realpath(keep, real) && strncmp(real, "/tmp/", 5) == 0) {
        const char* end = strchr(real + 5, '/');
        const size_t n = end ? (size_t)(end - real) : strlen(real);
        memcpy(top, real, n);
        top[n] = '\0';
    }
    if (unshare(CLONE_NEWNS) != 0 || mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) {
        fprintf(stderr, "a private /tmp needs root\n");
        return PRIVATE_TMP_NO_ROOT;
    }
    /* Opened in the new namespace (a bind takes its source from there), before /tmp is
     * covered. */
    if (top[0] && (fd = open(top, O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0) {
        perror(top);
        return PRIVATE_TMP_FAILED;
    }
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        fprintf(stderr, "a private /tmp needs root\n");
        rc = PRIVATE_TMP_NO_ROOT;
    } else if (fd >= 0) {
        snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", fd);
        if (private_tmp_mkdirs(top) != 0 || mount(fdPath, top, NULL, MS_BIND | MS_REC, NULL) != 0) {
            perror(top);
            rc = PRIVATE_TMP_FAILED;
        }
    }
    if (fd >= 0) close(fd);
    return rc;
}

#endif
