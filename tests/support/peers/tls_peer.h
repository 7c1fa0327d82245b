// `openssl s_client` on loopback for the server-side TLS tests: its standard input on a pipe
// (what it sends) and its output in a file; stopped and reaped on destruction. Servers
// (`openssl s_server`) run through PeerProcess (peer_process.h).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zelto::test {

class OpensslClient {
public:
    // Runs `openssl s_client -connect 127.0.0.1:<port> -quiet <args>`; started() tells
    // whether it runs.
    OpensslClient(int port, const std::vector<std::string>& args);
    ~OpensslClient();
    OpensslClient(const OpensslClient&) = delete;
    OpensslClient& operator=(const OpensslClient&) = delete;

    bool started() const { return pid_ > 0; }
    // Sends text to the server through the client's standard input.
    void send(const std::string& text);
    // Everything the client printed so far (what the server sent, and its messages).
    std::string output() const;
    // Waits for the client to end by itself (at most timeout_ms); true when it did.
    bool wait_exit(int timeout_ms);

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::string output_path_;
};

}  // namespace zelto::test
