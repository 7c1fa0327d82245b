// The test message server: the peer of the server node store in the tests, behaving as
// PROTOCOL.md beside this file says. It runs in the test's own process on a loopback address
// (one thread per session) with the stand-in provider the test has bound, its own key
// container and its users' containers from the test PKI.
//
//   zelto::msgserver::Config cfg;
//   cfg.root = dir;                        // folder tree: <root>/<user>/{dwn,upl,$DESKTOP$}
//   cfg.server = {"srv", "C=KZ;O=Zelto Test;CN=srv"};   // container and DN (test PKI)
//   cfg.users = {{"alice", "C=KZ;O=Zelto Test;CN=alice"}};
//   zelto::msgserver::MsgServer server(cfg);
//   ASSERT_EQ(server.Start(), 0) << server.error();     // server.port() is then known
//   server.faults([](Faults& f) { f.reply["LIST P"] = "-[127] no priorities"; });
//   ... sessions ... server.sessions() ...
// The destructor stops the server and waits for its sessions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelto::msgserver {

using Bytes = std::vector<uint8_t>;

struct Account {
    std::string container;  // key container of the test PKI (also the folder name)
    std::string dn;         // normal-form DN of its certificates
};

struct Config {
    std::string ip = "127.0.0.1";  // 127.0.0.1 or 127.0.0.2 only
    int port = 0;                  // 0: a free port
    std::string root;
    Account server;
    std::vector<Account> users;
};

// Faults, each used up by the first event it matches (keys are command words such as
// "LIST P", "STOR", "USER"; "GREETING" is the greeting).
struct Faults {
    std::map<std::string, std::string> reply;  // this reply text instead of the normal one
    std::map<std::string, std::vector<std::string>> listing;  // LIST V / LIST P: these lines
                                                               // (first line included) and ""
    std::string finalReply;       // the final reply of the next upload ("-[132] ..." delays)
    std::string confirmation;     // the text of the next server confirmation
    bool noConfirmation = false;  // the next upload gets no confirmation
    std::string confirmationSigner;  // a user container that signs the next confirmation
    bool wrongMac = false;        // the next protected reply carries a MAC that does not check
    std::string dropAt;           // close the connection when this command arrives
    bool dropAtCertificate = false;  // close it when a certificate node is asked for
    long dropAfterBytes = -1;     // close after this many bytes of the next transfer
    std::string stallAt;          // answer nothing to this command
    // The next LIST V or LIST P: its first line, then this listing line over and over, never
    // the empty line that ends a listing, one every endlessPauseMs milliseconds (0: as fast
    // as the client takes them), until the client goes or the server stops.
    std::string endlessListing;
    int endlessPauseMs = 0;
    // With endlessListing: after the first line and one listing line at once, the listing
    // line goes out one byte every endlessPauseMs milliseconds.
    bool endlessDrip = false;
    // Nodes served on RETR under any name, "../x" or "/etc/passwd" included (hostile names
    // a listing fault may announce); they stay until removed here.
    std::map<std::string, Bytes> hostileNodes;
    // Recipients (user containers) of a node name uploaded to "upl", in place of the ones its
    // envelope names.
    std::map<std::string, std::vector<std::string>> route;
};

struct CommandRecord {
    std::string line;  // without its MAC suffix
    bool mac = false;  // carried one
    bool macOk = false;
};

struct SessionRecord {
    std::string peer;  // peer address
    std::string dn;    // DN of USER
    std::vector<CommandRecord> commands;
    std::vector<std::string> replies;  // as sent (with MAC suffix)
    bool loggedIn = false;             // session keys exchanged
    std::string end;                   // how it ended
};

class MsgServer {
public:
    explicit MsgServer(Config cfg);
    ~MsgServer();
    MsgServer(const MsgServer&) = delete;
    MsgServer& operator=(const MsgServer&) = delete;

    // Reads the accounts' certificates, creates the folders and starts listening: 0, or -1
    // with error() saying why.
    int Start();
    void Stop();
    int port() const { return port_; }
    const std::string& ip() const { return cfg_.ip; }
    const std::string& error() const { return error_; }
    const Config& config() const { return cfg_; }
    // Path of a user's folder ("dwn", "upl", "" for the root).
    std::string folder(const std::string& user, const std::string& sub) const;

    void faults(const std::function<void(Faults&)>& change);
    std::vector<SessionRecord> sessions();
    // Waits (up to ms) until every session so far has ended.
    bool idle(int ms);

    // Shared with the sessions.
    struct Cert {
        std::string dn, container;
        Bytes exch, sig;
        std::string exchSn, sigSn;
    };
    struct Shared;

private:
    void acceptLoop();

    Config cfg_;
    std::shared_ptr<Shared> shared_;
    int listenFd_ = -1;
    int port_ = 0;
    std::string error_;
    std::thread acceptor_;
    std::atomic<bool> stop_{false};
};

}  // namespace zelto::msgserver
