// Steps run in a forked child, so that what they do to the process (a mount namespace, a
// system-call filter, a kill) stays there; the child reports what it saw as text.
#pragma once

#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace zelto::test {

// Runs body in a child and answers the text it returned; "" when the child died first. With
// a limit (milliseconds), a child that has not ended by then is killed and "hung" answered:
// for a call that may block for ever, so that the test fails instead of hanging.
inline std::string in_child(const std::function<std::string()>& body, int limitMs = -1) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string out = body();
        (void)!write(fds[1], out.data(), out.size());
        _exit(0);  // no destructors, no leak check of the parent's objects
    }
    close(fds[1]);
    std::string got;
    char buf[256];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    bool hung = false;
    for (;;) {
        if (limitMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd pfd{fds[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) == 0) {
                hung = true;
                kill(pid, SIGKILL);
                break;
            }
        }
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return hung ? "hung" : got;
}

// Drops this process to an ordinary user's ids (real, effective and saved; no supplementary
// groups), as such a user runs the library: only for a child. False when it cannot (not root).
inline bool become_user(uid_t uid, gid_t gid) {
    return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 && setresuid(uid, uid, uid) == 0;
}

// Runs body in a child and tells whether SIGKILL ended it (a clean exit is no kill).
inline bool killed_in_child(const std::function<void()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A progress callback that kills its process once an entry's progress passes a chosen byte:
// the step at which a child writer dies.
struct KillAt {
    unsigned int at;
    static void progress(void* ctx, char*, unsigned int, unsigned int done) {
        if (done >= static_cast<KillAt*>(ctx)->at) raise(SIGKILL);
    }
};

// From now on each of these system calls of this process gets action (a SECCOMP_RET_ value)
// before it takes effect; every other call runs. A seccomp filter, so only for a child: it
// stays for the process's life. False when no filter can be installed here.
inline bool filter_calls(std::initializer_list<unsigned> calls, unsigned action) {
    std::vector<struct sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    };
    for (unsigned nr : calls) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, action));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    struct sock_fprog prog = {static_cast<unsigned short>(filter.size()), filter.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
}

// From now on this process's file locks (flock) answer err and lock nothing, as on NFS
// without its lock service (ENOLCK). Only for a child; false when no filter can be installed.
inline bool without_file_locks(int err = ENOLCK) {
    return filter_calls({__NR_flock}, SECCOMP_RET_ERRNO | static_cast<unsigned>(err));
}

// Runs body in a child that dies (SIGSYS) at its first call of any of these system calls,
// before the call takes effect: the step at which a writer is killed. "killed", "lived", or
// "unavailable" when no seccomp filter can be installed here.
inline std::string killed_at_calls_in_child(std::initializer_list<unsigned> calls, const std::function<void()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!filter_calls(calls, SECCOMP_RET_KILL_PROCESS)) _exit(3);
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) return "killed";
    return WIFEXITED(status) && WEXITSTATUS(status) == 3 ? "unavailable" : "lived";
}

// Hides /proc from this process (a mount namespace of its own with an empty file system over
// it), as some containers do: only for a child. False when the machine does not allow it.
inline bool without_proc() {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("none", "/proc", "tmpfs", 0, "size=16k") == 0 && access("/proc/self/status", F_OK) != 0;
}

// From now on this process's calls see a file system without an exclusive rename
// (renameat2 with flags: EINVAL) and, unless links stay, without hard links (link, linkat:
// EPERM), as FAT or some network file systems are; a plain rename still works. A seccomp
// filter, so only for a child: it stays for the process's life. False when no filter can be
// installed here.
inline bool without_exclusive_rename_or_links(bool linksStay = false) {
    constexpr unsigned kNr = offsetof(struct seccomp_data, nr);
    constexpr unsigned kFlags = offsetof(struct seccomp_data, args[4]);  // low half on x86-64
    // Where links stay, the link checks compare with a number no system call has.
    const unsigned linkat = linksStay ? ~0u : __NR_linkat, link = linksStay ? ~0u : __NR_link;
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNr),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlags),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 4, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, linkat, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, link, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
}

}  // namespace zelto::test
