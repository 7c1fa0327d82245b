// Real peer programs for the tests (proxies, directory and message servers): a script of
// tests/peers/ starts the program with the tests' own configuration on a free loopback
// port; the test polls until the port answers and always stops the program (its whole
// process group) when the peer object goes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace zelto::test {

// The full path of an installed program (PATH, then /usr/sbin and /sbin), or "".
std::string find_program(const std::string& name);

// A loopback TCP port on ip that nothing listened on a moment ago.
int free_loopback_port(const char* ip = "127.0.0.1");

// The path of a script of tests/peers/.
std::string peer_script(const std::string& name);

class PeerProcess {
public:
    // Runs argv (argv[0] a path) in a new process group with its output in a log file, then
    // polls ip:port until it accepts a connection. nullptr when it does not within
    // timeoutMs or exits first; why then says what happened (with the log).
    static std::unique_ptr<PeerProcess> start(const std::vector<std::string>& argv, const std::string& ip, int port,
                                              std::string* why, int timeoutMs = 10000);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    int port() const { return port_; }
    // What the program wrote so far.
    std::string log() const;

private:
    PeerProcess(pid_t pid, int port, std::string logPath) : pid_(pid), port_(port), log_(std::move(logPath)) {}
    void stop();
    pid_t pid_;
    int port_;
    std::string log_;
};

}  // namespace zelto::test
