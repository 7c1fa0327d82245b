// A scripted LDAP peer on 127.0.0.1 (a free port) that answers each request of the client
// with canned BER, for tests of the client's framing. Requests are recorded; unbind and
// abandon requests take no reply. A reply of no bytes closes the connection; when the
// script is used up the connection is closed too (at the next request, or right after the
// last reply when closeWhenUsedUp is set, so a client waiting for more bytes sees the end at
// once). With idleMs set, a connection on which no request arrives for that long is closed
// too, so a client waiting for the rest of a cut-off reply sees the end at once (for
// fuzzing). Connections are served one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/pki/der_build.h"

namespace zelto::test {

struct LdapRequest {
    long msgId = -1;      // the INTEGER messageID (-1 when unreadable)
    uint8_t op = 0;       // the protocolOp tag
    Bytes der;            // the whole message
    int connection = 0;   // the connection it came on, counted from 1
    bool tls = false;     // it came over TLS
};

using LdapReply = std::function<Bytes(const LdapRequest&)>;

// The bytes of one connection when they go through TLS (support/peers/tls_ldap_link.h makes
// them): reads and writes as read(2) and send(2) do (the count, 0 at the end, below 0 on
// failure), and whether bytes already taken from the descriptor wait to be read.
class LdapLink {
public:
    virtual ~LdapLink() = default;
    virtual long read(uint8_t* p, size_t n) = 0;
    virtual long write(const uint8_t* p, size_t n) = 0;
    virtual bool buffered() const = 0;
};
// Makes the server side of TLS on a connected descriptor (the handshake done), or nullptr.
using LdapTlsAccept = std::function<std::unique_ptr<LdapLink>(int fd)>;

// When the responder's connections have TLS: from the first byte (ldaps), or once a
// StartTLS request came, which the responder answers itself with success, leaving the script
// as it was.
enum class LdapTls { Ldaps, StartTls };

class LdapResponder {
public:
    explicit LdapResponder(std::vector<LdapReply> script, bool closeWhenUsedUp = false, int idleMs = 0);
    ~LdapResponder();
    LdapResponder(const LdapResponder&) = delete;
    LdapResponder& operator=(const LdapResponder&) = delete;

    int port() const { return port_; }
    std::vector<LdapRequest> requests() const;
    // Appends further replies to the script.
    void add(LdapReply reply);
    // Starts over with a new script and no requests, for the next connection; a connection
    // still open from before gets no further replies.
    void reset(std::vector<LdapReply> script);
    // After the last reply of the script, sends more(that request) again and again, pausing
    // pauseMs before each, until the client goes away or the responder stops: a directory
    // that never ends its answer (pauseMs 0 floods, above 0 drips).
    void endless(LdapReply more, int pauseMs);
    // A slow directory: the replies from the script's index first on are sent one byte every
    // ms milliseconds (a long pause stalls after the first byte). The pauses end at once when
    // the client closes the connection or the responder is destroyed.
    void drip(int ms, size_t first = 0);
    // TLS made by accept from now on: for the connections accepted next (ldaps), or for the
    // StartTLS requests that come next (also on a connection already open).
    void tls(LdapTls mode, LdapTlsAccept accept);
    // Ends the connection open now, as a directory ends an idle one.
    void drop();
    // Bytes sent in clear right behind the StartTLS success, in the same write (a box on the
    // path answering in the directory's place before TLS starts); nullptr sends none.
    void behind_start_tls(LdapReply extra);

private:
    void run();
    void serve(int fd);

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    bool closeWhenUsedUp_ = false;
    int idleMs_ = 0;
    unsigned generation_ = 0;
    mutable std::mutex mu_;
    std::vector<LdapReply> script_;
    LdapReply endless_;
    int endlessPauseMs_ = 0;
    size_t next_ = 0;
    int dripMs_ = 0;
    size_t dripFirst_ = 0;
    std::vector<LdapRequest> requests_;
    int connections_ = 0;
    int openFd_ = -1;  // the connection being served
    LdapTls tlsMode_ = LdapTls::Ldaps;
    LdapTlsAccept tlsAccept_;
    LdapReply behindStartTls_;
    std::thread thread_;
};

// LDAP messages for the script.
// INTEGER (or ENUMERATED with tag 0x0A) in minimal two's complement form.
Bytes ber_int(long value, uint8_t tag = 0x02);
// LDAPMessage { messageID, protocolOp [, controls] }.
Bytes ldap_message(long msgId, const Bytes& op, const Bytes& controls = {});
// An LDAPResult protocolOp: tag { ENUMERATED code, matchedDN, diagnosticMessage, extra }.
Bytes ldap_result(uint8_t tag, long code, const std::string& matchedDn = "", const std::string& diag = "",
                  const Bytes& extra = {});
// Reply: the whole bind response with the request's id.
LdapReply reply_bind(long code, const std::string& diag = "");
// Reply: fixed bytes whatever the request.
LdapReply reply_bytes(Bytes bytes);

}  // namespace zelto::test
