// Real peer programs for the tests (proxies, directory, TLS and message servers): a script of
// tests/peers/ (or the program itself) runs with the tests' own configuration on free
// loopback ports. A peer counts as started only when every one of its ports listens on a
// socket of its own process group, so the first connection of a test never meets a port
// that is not yet open, or one that some other program holds. The peer (its whole process
// group) is stopped when the object goes, and by a watcher process when the test program
// ends without stopping it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelto::test {

// The full path of an installed program (PATH, then /usr/sbin and /sbin), or "".
std::string find_program(const std::string& name);

// A loopback TCP port on ip ("127.x" or "::1") that nothing listened on a moment ago, taken
// below the range the system hands out to outgoing connections, so that no connection takes
// it meanwhile and a probe of it can never connect to itself.
int free_loopback_port(const char* ip = "127.0.0.1");

// The path of a script of tests/peers/.
std::string peer_script(const std::string& name);

class PeerProcess {
public:
    using ArgvForPorts = std::function<std::vector<std::string>(const std::vector<int>& ports)>;
    // A check beyond the listening ports (a first answer of the protocol, say); called
    // until it holds or the start's time runs out.
    using Ready = std::function<bool(const std::vector<int>& ports)>;

    // Runs argv (argv[0] a path) in a new process group with its output in a log file and
    // waits until port on ip listens on a socket of that group. nullptr when it does not
    // within timeoutMs or exits first; why then says what happened (with the log).
    static std::unique_ptr<PeerProcess> start(const std::vector<std::string>& argv, const std::string& ip, int port,
                                              std::string* why, int timeoutMs = 60000);
    // Picks portCount free ports on ip, runs argv(ports) as start does and waits until all
    // of them listen (and ready holds, when given). A program that exits before (another
    // program took a port meanwhile) is started again on new ports, three times at most.
    static std::unique_ptr<PeerProcess> launch(const ArgvForPorts& argv, int portCount, const std::string& ip,
                                               std::string* why, int timeoutMs = 60000, const Ready& ready = {});
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The program's process id, which also names its process group.
    pid_t pid() const { return pid_; }
    int port() const { return ports_.empty() ? 0 : ports_[0]; }
    const std::vector<int>& ports() const { return ports_; }
    // What the program wrote so far, and the file it goes to.
    std::string log() const;
    const std::string& logPath() const { return log_; }

private:
    PeerProcess(pid_t pid, std::vector<int> ports, std::string logPath)
        : pid_(pid), ports_(std::move(ports)), log_(std::move(logPath)) {}
    static std::unique_ptr<PeerProcess> run(const std::vector<std::string>& argv, const std::string& ip,
                                            std::vector<int> ports, std::string* why, int timeoutMs,
                                            const Ready& ready, bool* exited);
    void stop();
    pid_t pid_;
    pid_t watcher_ = -1;
    std::vector<int> ports_;
    std::string log_;
};

}  // namespace zelto::test
