// Children for tests of System V objects with fixed keys (the certificate cache): the body
// runs in a forked child, with an IPC namespace of its own where asked, so the host's
// objects are never touched; the child's failures are reported by its exit status.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace zelto::test {

constexpr int kIsolationSkip = 77;

// Runs body in a child process (all checks inside it); its exit status.
inline int run_child(const std::function<void()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// body runs with an IPC namespace of its own (needs root); the test is skipped without one.
#define ZELTO_ISOLATED_IPC(...)                                                     \
    do {                                                                            \
        const auto& isolated_body_ = __VA_ARGS__;                                   \
        const int isolated_rc_ = ::zelto::test::run_child([&] {                    \
            if (unshare(CLONE_NEWIPC) != 0) _exit(::zelto::test::kIsolationSkip);  \
            isolated_body_();                                                       \
        });                                                                         \
        if (isolated_rc_ == ::zelto::test::kIsolationSkip)                          \
            GTEST_SKIP() << "unshare(CLONE_NEWIPC) needs root";                     \
        EXPECT_EQ(isolated_rc_, 0);                                                 \
    } while (0)

}  // namespace zelto::test
