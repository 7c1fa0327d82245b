// An `openssl s_server` or `s_client` process on loopback for TLS tests: started with its
// standard input on a pipe and its output in a file, stopped (and reaped) on destruction.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zelto::test {

// A loopback TCP port that was free a moment ago.
int free_loopback_port();
// Waits until 127.0.0.1:port accepts a connection (at most timeout_ms); true when it did.
bool wait_for_port(int port, int timeout_ms = 10000);

class OpensslPeer {
public:
    OpensslPeer() = default;
    ~OpensslPeer();
    OpensslPeer(const OpensslPeer&) = delete;
    OpensslPeer& operator=(const OpensslPeer&) = delete;

    // Runs `openssl <args>`; false when it cannot be started.
    bool start(const std::vector<std::string>& args);
    // `openssl s_server -accept 127.0.0.1:<free port> <args>` once it accepts connections;
    // answers the port, 0 on failure.
    int start_server(const std::vector<std::string>& args);
    void write_input(const std::string& text);
    void close_input();
    // Everything the process wrote to its standard output and error so far.
    std::string output() const;
    // Ends the process at once (SIGKILL): its connections close without a TLS close.
    void kill_now();
    // Waits for the process to end by itself (at most timeout_ms); true when it did.
    bool wait_exit(int timeout_ms);

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::string output_path_;
};

}  // namespace zelto::test
