/* Loads one library variant by path and checks its build-specific trace writers: the store
 * trace (DebugLog, timet2string) of the single-threaded debug build and debugWriteFile of the
 * release build, each present only in its own build.
 *   trace_writers_smoke <library.so> <has store trace 0|1> <has debugWriteFile 0|1>
 * The writers use fixed names under /tmp, so the checks run with a private /tmp (a mount
 * namespace, private_tmp.h; needs root, exit 77 otherwise). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "build_traces.h"
#include "private_tmp.h"

static int failures;

#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                               \
        }                                                             \
    } while (0)

/* The file's contents (NUL-terminated, at most cap - 1 bytes); -1 when it cannot be read. */
static long slurp(const char* path, char* buf, size_t cap) {
    FILE* f = fopen(path, "rb");
    size_t n;
    if (!f) return -1;
    n = fread(buf, 1, cap - 1, f);
    buf[n] = '\0';
    fclose(f);
    return (long)n;
}

static void write_text(const char* path, const char* text) {
    FILE* f = fopen(path, "wb");
    if (f) {
        fputs(text, f);
        fclose(f);
    }
}

/* Runs call(arg) in a child that a 20-second alarm ends: 1 when it returned by then, so a
 * writer that waits in its open for a FIFO's reader fails the check instead of hanging. */
static int returns_in_time(void (*call)(void*), void* arg) {
    int status = 0;
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        call(arg);
        _exit(0);
    }
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static void (*g_debug_log)(const char*, ...);
static void (*g_dwf)(const char*, char*, char*, int, char*);
static void store_line(void* unused) {
    (void)unused;
    g_debug_log("into a FIFO");
}
static void release_line(void* path) { g_dwf((const char*)path, "x.c", "f", 1, "into a FIFO"); }

/* "hh:mm:ss " */
static int is_clock(const char* p) {
    return p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9' && p[2] == ':' && p[5] == ':' && p[8] == ' ';
}

static void check_store_trace(void* lib) {
    void (*debug_log)(const char*, ...);
    char* (*t2s)(char*, long);
    static char text[4096];
    char msg[601], buf[32];
    struct stat st;

    *(void**)&debug_log = dlsym(lib, "DebugLog");
    *(void**)&t2s = dlsym(lib, "timet2string");
    CHECK(debug_log && t2s);
    if (!debug_log || !t2s) return;

    /* Created with owner write permission only, then appended to; long messages cut. */
    const char* first = "SetStoreURL() :: URL=[ldap://127.0.0.1:62102]";
    const size_t second_at = 9 + strlen(first) + 2;
    debug_log("SetStoreURL() :: URL=[%s]", "ldap://127.0.0.1:62102");
    CHECK(stat(STORE_TRACE_PATH, &st) == 0 && (st.st_mode & 0777) == 0200);
    memset(msg, 'x', 600);
    msg[600] = '\0';
    debug_log("%s", msg);
    CHECK(slurp(STORE_TRACE_PATH, text, sizeof text) == (long)(second_at + 9 + 511 + 2));
    CHECK(is_clock(text) && strncmp(text + 9, first, strlen(first)) == 0 && strncmp(text + second_at - 2, "\r\n", 2) == 0);
    CHECK(is_clock(text + second_at) && strspn(text + second_at + 9, "x") == 511 &&
          strcmp(text + second_at + 9 + 511, "\r\n") == 0);

    /* A link planted at the fixed name is neither followed nor replaced. */
    unlink(STORE_TRACE_PATH);
    write_text("/tmp/victim", "keep");
    CHECK(symlink("/tmp/victim", STORE_TRACE_PATH) == 0);
    debug_log("Certificate: CA, found in STORE");
    CHECK(slurp("/tmp/victim", text, sizeof text) == 4 && strcmp(text, "keep") == 0);
    CHECK(lstat(STORE_TRACE_PATH, &st) == 0 && S_ISLNK(st.st_mode));
    unlink(STORE_TRACE_PATH);

    /* A FIFO nobody reads at that name is not waited for. */
    CHECK(mkfifo(STORE_TRACE_PATH, 0666) == 0);
    g_debug_log = debug_log;
    CHECK(returns_in_time(store_line, NULL));
    unlink(STORE_TRACE_PATH);

    setenv("TZ", "<+05>-5", 1);
    tzset();
    CHECK(t2s(buf, 0) == buf && strcmp(buf, "01/01/1970 05:00:00") == 0);
    CHECK(strcmp(t2s(buf, 86400L * 365 * 30 + 3600), "25/12/1999 06:00:00") == 0);
}

static void check_release_trace(void* lib) {
    void (*dwf)(const char*, char*, char*, int, char*);
    static char text[4096];
    char msg[2001];
    const char* log = "/tmp/release-trace.txt";

    *(void**)&dwf = dlsym(lib, "debugWriteFile");
    CHECK(dwf != NULL);
    if (!dwf) return;

    dwf(log, "src/a\\b/c\\tarchive.cpp", "CArchOpen", 42, "opened");
    dwf(log, "plain.c", "f", 7, NULL);
    dwf(log, NULL, NULL, 0, "");
    CHECK(slurp(log, text, sizeof text) > 0);
    CHECK(strcmp(text, "CArchOpen() - tarchive.cpp:42\topened\nf() - plain.c:7\t\n() - :0\t\n") == 0);

    /* Cut to 1023 characters, the newline kept. */
    unlink(log);
    memset(msg, 'm', 2000);
    msg[2000] = '\0';
    dwf(log, "x.c", "g", 1, msg);
    CHECK(slurp(log, text, sizeof text) == 1023 && text[1022] == '\n' && strncmp(text, "g() - x.c:1\tmmm", 15) == 0);

    /* A path that cannot be opened: nothing happens. */
    dwf("/tmp/no-such-folder/log.txt", "x.c", "g", 1, "lost");
    CHECK(access("/tmp/no-such-folder", F_OK) != 0);

    /* The default file, never through a link planted there. */
    dwf(NULL, "x.c", "h", 2, "default");
    CHECK(slurp(DEBUG_WRITE_FILE_DEFAULT, text, sizeof text) > 0 && strcmp(text, "h() - x.c:2\tdefault\n") == 0);
    unlink(DEBUG_WRITE_FILE_DEFAULT);
    write_text("/tmp/victim2", "keep");
    CHECK(symlink("/tmp/victim2", DEBUG_WRITE_FILE_DEFAULT) == 0);
    dwf(NULL, "x.c", "h", 3, "redirected");
    CHECK(slurp("/tmp/victim2", text, sizeof text) == 4);
    unlink(DEBUG_WRITE_FILE_DEFAULT);

    /* No open waits for a FIFO's reader, at the default name or at the caller's path. */
    CHECK(mkfifo(DEBUG_WRITE_FILE_DEFAULT, 0666) == 0);
    CHECK(mkfifo("/tmp/release-trace.fifo", 0600) == 0);
    g_dwf = dwf;
    CHECK(returns_in_time(release_line, NULL));
    CHECK(returns_in_time(release_line, "/tmp/release-trace.fifo"));
}

int main(int argc, char** argv) {
    void* lib;
    int store, release;

    if (argc != 4) return 2;
    store = atoi(argv[2]);
    release = atoi(argv[3]);
    switch (enter_private_tmp(argv[1])) {
    case PRIVATE_TMP_OK:
        break;
    case PRIVATE_TMP_NO_ROOT:
        return 77;
    default:
        return 1;
    }
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    if (store) {
        check_store_trace(lib);
    } else {
        CHECK(dlsym(lib, "DebugLog") == NULL && dlsym(lib, "timet2string") == NULL);
    }
    if (release) {
        check_release_trace(lib);
    } else {
        CHECK(dlsym(lib, "debugWriteFile") == NULL);
    }
    /* Nothing else in the library writes the store trace. */
    if (!store) CHECK(access(STORE_TRACE_PATH, F_OK) != 0);
    printf("%s: trace writers %s\n", argv[1], failures ? "FAILED" : "as built");
    dlclose(lib);
    return failures ? 1 : 0;
}
