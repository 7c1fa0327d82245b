// A call run in a forked child that stops at steps of the test's choosing: at each step the
// child tells the parent through a socket and waits for its word to go on, so that a second
// process can be made to act at an exact point of the first one's work, without sleeps.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace zelto::test {

// The child's side: stop() at a step.
class StepGate {
public:
    explicit StepGate(int sock) : sock_(sock) {}
    // Tells the parent this step is reached and waits until it says go on.
    void stop() {
        char c = 's';
        (void)!send(sock_, &c, 1, MSG_NOSIGNAL);
        (void)!recv(sock_, &c, 1, 0);
    }
    // The socket stop() uses, for a hook that stops the child the same way.
    int descriptor() const { return sock_; }

private:
    int sock_;
};

class SteppedChild {
public:
    // Runs body in a child; the text it returns reaches the parent through result().
    explicit SteppedChild(const std::function<std::string(StepGate&)>& body) {
        int s[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(s[0]);
            StepGate gate(s[1]);
            const std::string out = "r" + body(gate);
            (void)!send(s[1], out.data(), out.size(), MSG_NOSIGNAL);
            _exit(0);  // no destructors, no leak check of the parent's objects
        }
        close(s[1]);
        sock_ = s[0];
    }
    ~SteppedChild() {
        if (pid_ > 0 && !reaped_) kill();
        if (sock_ >= 0) close(sock_);
    }
    SteppedChild(const SteppedChild&) = delete;
    SteppedChild& operator=(const SteppedChild&) = delete;

    bool started() const { return pid_ > 0 && sock_ >= 0; }
    // Waits for the child's next step: true when it stopped there, false when it ended first.
    bool reached() {
        if (ended_) return false;
        char c = 0;
        if (recv(sock_, &c, 1, 0) == 1 && c == 's') return stopped_ = true;
        ended_ = true;
        return false;
    }
    void resume() {
        char c = 'g';
        (void)!send(sock_, &c, 1, MSG_NOSIGNAL);
        stopped_ = false;
    }
    // Ends the child with SIGKILL wherever it is.
    void kill() {
        ::kill(pid_, SIGKILL);
        reap();
        ended_ = true;
    }
    // Waits for the child's end (the step it stands at and those it still reaches are let go on): the body's text, or
    // "died" when it ended without one.
    std::string result() {
        if (stopped_) resume();
        while (reached()) resume();
        std::string out;
        char buf[256];
        for (ssize_t n; (n = recv(sock_, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
        reap();
        return died_ ? "died" : out;
    }

private:
    void reap() {
        if (reaped_) return;
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        died_ = !WIFEXITED(status);
    }

    pid_t pid_ = -1;
    int sock_ = -1;
    bool stopped_ = false, ended_ = false, reaped_ = false, died_ = false;
};

}  // namespace zelto::test
