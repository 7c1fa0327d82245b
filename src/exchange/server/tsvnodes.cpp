// The message server's node store: login, line protocol and node transfers.
#include "tsvnodes.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "exchange/server/listing_clocked.h"
#include "exchange/server/server_reply.h"
#include "foundation/runtime/secure_wipe.h"
#include "net/socket/transfer_scope.h"
#include "fvnodes.h"
#include "listing_line.h"
#include "tcms_builders.h"
#include "tcrtsimple.h"
#include "tauth.h"
#include "textutil.h"
#include "tsock.h"

namespace {

constexpr int kConnectKind = 1;
constexpr int kSendKind = 2;
constexpr int kReceiveKind = 3;

// The room a listing's array starts with; it doubles as lines come, so memory follows the
// lines that arrived, never the count a server announced.
constexpr uint64_t kListFirstRoom = 1024;

void copy_text(char* dst, const char* src) {
    const size_t n = src ? strnlen(src, SVN_TEXT_SIZE - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

TSVNodes::TSVNodes()
    : openState(-1),
      openFlags(0),
      auth(new TAUTH),
      sock(new TSOCK),
      connected(0),
      timeOut(120),
      secure(0),
      readSize(0),
      exchangeSerial(),
      signatureSerial(),
      serverSerial(),
      version() {}

TSVNodes::~TSVNodes() {
    CloseNode();
    ListFree();
    delete sock;
    delete auth;
}

int TSVNodes::Connect(char*) { return -1; }

int TSVNodes::conv_error_sock(int code, int kind) {
    switch (code) {
        case TSOCK_ERR_RESOLVE:
            return kind == kConnectKind ? VN_ERR_RESOLVE : kind == kSendKind ? VN_ERR_WRITE : VN_ERR_READ;
        case TSOCK_ERR_TIMEOUT:
            return kind == kSendKind ? VN_ERR_WRITE : VN_ERR_TIMEOUT;
        case TSOCK_ERR_CLOSED:
        case TSOCK_ERR_ABORTED:
            return kind == kSendKind ? VN_ERR_WRITE : VN_ERR_CLOSED;
        case TSOCK_ERR_RECV:
            return kind == kSendKind ? VN_ERR_WRITE : VN_ERR_READ;
        case TSOCK_ERR_NOT_CONNECTED:
            return VN_ERR_NOT_CONNECTED;
        default:
            return kind == kConnectKind ? VN_ERR_CONNECT : kind == kSendKind ? VN_ERR_WRITE : VN_ERR_READ;
    }
}

int TSVNodes::get_code_from_response(char const* reply) {
    return zelto::svn::reply_code(reply, reply ? strnlen(reply, SVN_MAX_REPLY + 1) : 0);
}

// What the socket read ahead of the dropped connection is never taken for a reply: every
// operation needs a connection, and the socket's Connect throws those bytes away first.
int TSVNodes::Abandon(int code) {
    connected = 0;
    secure = 0;
    openState = -1;
    sock->Disconnect();
    return code;
}

// A failed send or receive leaves the two sides out of step: the connection is dropped at
// once, without a farewell, and no node stays open.
int TSVNodes::dropped(int code, int kind) { return Abandon(conv_error_sock(code, kind)); }

int TSVNodes::sendComm(char* cmd, char* arg, int protect) {
    if (!connected) return VN_ERR_NOT_CONNECTED;
    std::string text(cmd ? cmd : "");
    if (arg && *arg) text.append(" ").append(arg);
    std::vector<char> line(text.size() + TAUTH_MAC_SUFFIX + 2, '\0');
    std::memcpy(line.data(), text.data(), text.size());
    if (protect) {
        const int rc = auth->GetAuthMessForSend(line.data());
        if (rc) return rc;
    }
    // The line goes out with its NUL.
    const int rc = sock->WriteData(reinterpret_cast<unsigned char*>(line.data()),
                                   static_cast<long>(std::strlen(line.data()) + 1));
    if (rc) return dropped(rc, kSendKind);
    // The reply to this command may take up to one time-out before its first byte, within an
    // operation of several commands (a listing falling back, a download) as well.
    zelto::net::TransferScope::renew_grace(*sock);
    return 0;
}

int TSVNodes::recvLine(char* line) {
    const int rc = sock->ReadLine(line, SVN_MAX_REPLY);
    return rc ? dropped(rc, kReceiveKind) : 0;
}

int TSVNodes::recvResp(char* reply, int check) {
    if (!connected) return VN_ERR_NOT_CONNECTED;
    int rc = recvLine(reply);
    if (rc) return rc;
    if (check && (rc = auth->CheckResponderMess(reply)) != 0) return rc;
    return get_code_from_response(reply);
}

int TSVNodes::command(const char* cmd, const char* arg, int protect) {
    int rc = sendComm(const_cast<char*>(cmd), const_cast<char*>(arg), protect);
    if (rc) return rc;
    char reply[SVN_MAX_REPLY + 1];
    return recvResp(reply, protect);
}

int TSVNodes::Connect(char* host, char* port, char* prof, char* mydn, int timeout, int idle, char* out,
                      int proxy_type, char* proxy_host, int proxy_port, char* proxy_user, char* proxy_pass,
                      char* proxy_exclude) {
    if (timeout < 1 || timeout > 1800 || idle < 60 || idle > 3600) return VN_ERR_TIMEOUT_PARAM;
    timeOut = timeout;
    if (connected) Disconnect();
    openState = -1;

    // A second login starts with a fresh provider session: new session key, no MAC chains.
    int rc = auth->InitCSP(prof, mydn);
    if (rc) return rc;
    if (proxy_type) {
        // The certificate store goes through the proxy as the server connection does, or the
        // login fails before any connection: a proxy without its URL (one that would not fit)
        // or one the store refuses never lets the store reach the directory around it.
        char url[PROXY_URL_SIZE];
        proxy2url(proxy_type, proxy_host, proxy_port, proxy_user, proxy_pass, proxy_exclude, url);
        auth->SetStoreProxy(url);
        zelto::secure_wipe(url, sizeof url);  // the store took its copy of the password
        if (auth->cmsSigned->store->ProxyError() != 0) return VN_ERR_PROXY;
    }
    auth->SetSFTP(this);
    char sn[TAUTH_SERIAL_TEXT];
    for (int which : {0, 1}) {
        if ((rc = auth->GetMySN(which, sn)) != 0) return rc;
        if (std::strlen(sn) >= SVN_TEXT_SIZE) return VN_ERR_RESPONSE_SIZE;
        copy_text(which ? signatureSerial : exchangeSerial, sn);
    }

    // A socket keeps its proxy settings: a direct login after a proxied one needs a new one.
    if (!proxy_type && sock->proxy) {
        delete sock;
        sock = new TSOCK;
    }
    if (sock->SetProxy(proxy_type, proxy_host, proxy_port, proxy_user, proxy_pass, proxy_exclude, 1, 0, nullptr))
        return VN_ERR_PROXY;
    if (!host || !port || (rc = sock->Connect(host, port, timeOut)) != 0) {
        sock->Disconnect();
        return conv_error_sock(host && port ? rc : TSOCK_ERR_CONNECT, kConnectKind);
    }
    sock->SetTOut(timeOut);
    connected = 1;
    return login(mydn, idle, out);
}

int TSVNodes::login(char* mydn, int idle, char* out) {
    char reply[SVN_MAX_REPLY + 1];
    int rc = recvResp(reply, 0);
    if (rc == VN_ERR_NEGATIVE) {
        DisconnectEx(VN_ERR_NEGATIVE, 0);
        return VN_ERR_UNAVAILABLE;
    }
    if (rc) {
        DisconnectEx(rc, 0);
        return rc;
    }

    char os[SVN_TEXT_SIZE], lt[32];
    getOS(os, sizeof os);
    getLT(lt);
    const std::string user = std::string(mydn ? mydn : "") + "# OS=[" + os + "] LT=[" + lt + "]" + version;
    if ((rc = sendComm(const_cast<char*>("USER"), const_cast<char*>(user.c_str()), 0)) == 0)
        rc = recvResp(reply, 0);
    if (rc == VN_ERR_NEGATIVE) {
        rc = std::strstr(reply, "138") ? VN_ERR_BLOCKED : std::strstr(reply, "139") ? VN_ERR_OTHER_ADDRESS : rc;
    }
    if (rc) {
        DisconnectEx(rc, 0);
        return rc;
    }
    // The reply's text follows its sign: an empty line has neither.
    if (!reply[0]) {
        DisconnectEx(VN_ERR_READ, 0);
        return VN_ERR_READ;
    }
    const std::string identity(reply + 1);
    if (out) std::memcpy(out, identity.c_str(), identity.size() + 1);

    std::string pass = std::string(exchangeSerial) + "-" + signatureSerial;
    if ((rc = sendComm(const_cast<char*>("PASS"), &pass[0], 0)) == 0 && (rc = recvResp(reply, 0)) == 0)
        rc = zelto::svn::pass_reply(reply, std::strlen(reply), serverSerial);
    if (rc) {
        DisconnectEx(rc, 0);
        return rc;
    }

    // The server's certificate may come from the server itself (an unprotected RETR).
    char wrapped[TAUTH_WRAPPED_TEXT];
    char* id = const_cast<char*>(identity.c_str());
    if ((rc = auth->ExpSessKey(id, serverSerial, wrapped)) == 0 &&
        (rc = sendComm(const_cast<char*>("ACCT"), wrapped, 0)) == 0 && (rc = recvResp(reply, 0)) == 0)
        rc = reply[0] ? auth->ImpSessKey(id, serverSerial, reply + 1) : VN_ERR_READ;
    if (rc) {
        DisconnectEx(rc, 0);
        return rc;
    }

    secure = 1;
    const std::string seconds = std::to_string(idle);
    if ((rc = command("SITE IDLE", seconds.c_str(), 1)) != 0) {
        Disconnect();
        return rc;
    }
    return 0;
}

int TSVNodes::Disconnect() { return DisconnectEx(0, 1); }

int TSVNodes::DisconnectEx(int code, int protect) {
    if (connected) {
        const std::string arg = code ? std::to_string(code) : std::string();
        if (sendComm(const_cast<char*>("DONE"), const_cast<char*>(arg.c_str()), protect) == 0 && connected) {
            char reply[SVN_MAX_REPLY + 1];
            recvResp(reply, protect);
        }
    }
    connected = 0;
    sock->Disconnect();
    secure = 0;
    openState = -1;
    return 0;
}

int TSVNodes::ChangeDir(char* dir) {
    if (!connected) return VN_ERR_NOT_CONNECTED;
    if (openState != -1) return VN_ERR_DESCRIPTOR;
    return command("CDIR", dir, 1);
}

int TSVNodes::ListFree() {
    freeListing();
    listCapacity = 0;
    return 0;
}

// Frees what is left of the previous listing once a new one is read: its entries from count
// on, and its array when the new listing never started.
void TSVNodes::releaseRetired(bool started) {
    for (int i = count; i < retired; ++i) vnode_free(list[i]);
    retired = 0;
    if (!started) ListFree();
}

VNode** TSVNodes::GrowList(VNode** array, size_t entries) {
    return static_cast<VNode**>(std::realloc(array, sizeof(VNode*) * entries));
}

// Parses one listing line into a new entry at the end of list, growing the array when the
// server sends more lines than it announced. Lines the parser refuses are skipped.
int TSVNodes::addListed(const char* line, zelto::listing::ListingClock& clock) {
    // The previous listing's entry in this place goes first: the allocator hands its memory
    // straight to the new entry, instead of gathering up thousands of freed entries at once.
    if (count < retired) {
        vnode_free(list[count]);
        list[count] = nullptr;
    }
    VNode parsed{};
    const int rc = zelto::listing::parse_listing_line(line, &parsed, clock);
    if (rc == VN_ERR_ALLOC) return rc;
    if (rc != LISTING_OK) return 0;
    // The parse filled every field: the entry is a copy of it, with nothing to clear first.
    auto* node = static_cast<VNode*>(std::malloc(sizeof(VNode)));
    if (!node) {
        std::free(parsed.name);
        std::free(parsed.owner);
        std::free(parsed.group);
        return VN_ERR_ALLOC;
    }
    *node = parsed;
    if (count == listCapacity) {
        if (listCapacity > INT_MAX / 2) {
            vnode_free(node);
            return VN_ERR_ALLOC;
        }
        const int grown = listCapacity * 2;
        VNode** bigger = GrowList(list, static_cast<size_t>(grown));
        if (!bigger) {
            vnode_free(node);
            return VN_ERR_ALLOC;
        }
        list = bigger;
        listCapacity = grown;
    }
    list[count++] = node;
    return 0;
}

// The lines after the first, up to the empty one. A server that sends more lines or bytes
// than its announced count allows is cut off: the connection is dropped with what it still
// holds, as it is when memory runs out midway or the listing times out, so that no listing
// line is ever read as the reply of a later command. The entries read so far stay in list.
int TSVNodes::readListing(char* first) {
    const auto bound = zelto::svn::listing_bounds(zelto::svn::listing_count(first, std::strlen(first)));
    // The new listing goes into the previous listing's array, made when there is none.
    const int room = static_cast<int>(std::min(bound.lines, kListFirstRoom));
    if (!list || listCapacity < room) {
        VNode** grown = GrowList(list, static_cast<size_t>(room));
        if (!grown) return Abandon(VN_ERR_ALLOC);
        list = grown;
        listCapacity = room;
    }
    zelto::listing::ListingClock clock(time(nullptr));
    uint64_t lines = 0;
    uint64_t bytes = 0;
    char line[SVN_MAX_REPLY + 1];
    for (;;) {
        int rc = recvLine(line);
        if (rc) return rc;
        if (!line[0]) return 0;
        bytes += std::strlen(line) + 1;
        if (++lines > bound.lines || bytes > bound.bytes) return Abandon(VN_ERR_RESPONSE_SIZE);
        if ((rc = addListed(line, clock)) != 0) return Abandon(rc);
    }
}

// The previous listing stays in its array while the new one is read into it (entries from
// count to retired), and is all gone when the call ends, however it ends.
int TSVNodes::List(int mode) {
    retired = count;
    count = 0;
    bool started = false;
    const int rc = listInto(mode, &started);
    releaseRetired(started);
    return rc;
}

int TSVNodes::listInto(int mode, bool* started) {
    if (!connected) return VN_ERR_NOT_CONNECTED;
    if (openState != -1) return VN_ERR_DESCRIPTOR;
    if (mode != 1 && mode != 3) return VN_ERR_ACCESS;
    // One clock for every line: the time-out is the longest wait for the server's next bytes,
    // and a server whose lines come slower than the floor rate, however it spreads them, is
    // cut off.
    zelto::net::TransferScope scope(*sock, zelto::net::seconds_ms(timeOut));
    char first[SVN_MAX_REPLY + 1];
    int rc = sendComm(const_cast<char*>(mode == 3 ? "LIST P" : "LIST V"), const_cast<char*>("."), 1);
    if (rc || (rc = recvLine(first)) != 0) return rc;
    if (mode == 3 && first[0] == '-') {
        // A refused priority listing is a checked reply; the plain listing follows.
        if ((rc = auth->CheckResponderMess(first)) != 0) return rc;
        if ((rc = sendComm(const_cast<char*>("LIST V"), const_cast<char*>("."), 1)) != 0 ||
            (rc = recvLine(first)) != 0)
            return rc;
    }
    if (first[0] == '-') return get_code_from_response(first);
    *started = true;
    return readListing(first);
}

int TSVNodes::Sort(char* keys) { return vn_sort_by(list, count, keys); }

int TSVNodes::OpenNode(char* name, unsigned long* size, int flags) {
    if (!connected) return VN_ERR_NOT_CONNECTED;
    if (openState != -1) return VN_ERR_DESCRIPTOR;
    if (!size) return VN_ERR_ACCESS;
    // The line protocol moves a node one way only: a read-write open is refused before anything
    // is sent, so no half-open transfer is left on the command channel.
    if (flags & VN_OPEN_RDWR) return VN_ERR_ACCESS;
    openFlags = flags;
    const char* cmd = "RETR";
    if (flags & VN_OPEN_WRITE) {
        if (flags & VN_OPEN_NEW)
            cmd = "STOR NEW";
        else if (flags & VN_OPEN_TRUNC)
            cmd = "STOR OLD";
        else if (flags & VN_OPEN_APPEND)
            cmd = "STOR APP";
        else
            return VN_ERR_ACCESS;
    }
    int rc = sendComm(const_cast<char*>(cmd), name, secure);
    char reply[SVN_MAX_REPLY + 1];
    if (rc || (rc = recvResp(reply, secure)) != 0) return rc;
    if (flags & VN_OPEN_WRITE) {
        const std::string n = std::to_string(*size);
        if ((rc = command("SIZE", n.c_str(), secure)) != 0) return rc;
    } else {
        unsigned long nodeSize = 0;
        // A size that is no number, or does not fit, is no size: the caller would size its
        // buffer from it. Whatever the server sends after it is not read.
        if (!zelto::svn::size_reply(reply, std::strlen(reply), &nodeSize)) return Abandon(VN_ERR_READ);
        // A certificate node is read whole into memory: one larger than any certificate is
        // refused before anyone allocates its size.
        if (!zelto::svn::node_size_ok(name, nodeSize)) return Abandon(VN_ERR_RESPONSE_SIZE);
        readSize = *size;
        *size = nodeSize;
    }
    openState = 0;
    return 0;
}

int TSVNodes::ReadBlock(unsigned char* buf, unsigned long len) {
    if (!connected) return VN_ERR_NOT_CONNECTED;
    if (openState == -1) return VN_ERR_DESCRIPTOR;
    if (openFlags) return VN_ERR_ACCESS;
    if (openState == 0) {
        const std::string n = readSize ? std::to_string(readSize) : std::string();
        const int rc = sendComm(const_cast<char*>("SEND"), const_cast<char*>(n.c_str()), secure);
        if (rc) return rc;
        openState = 1;
    }
    if (!len) return 0;
    if (!buf || len > static_cast<unsigned long>(LONG_MAX)) return VN_ERR_ACCESS;
    long n = static_cast<long>(len);
    const int rc = sock->ReadData(buf, &n, 1);
    return rc ? dropped(rc, kReceiveKind) : 0;
}

int TSVNodes::WriteBlock(unsigned char* buf, unsigned long len) {
    if (!connected) return VN_ERR_NOT_CONNECTED;
    if (openState == -1) return VN_ERR_DESCRIPTOR;
    if (!openFlags) return VN_ERR_ACCESS;
    if (len) {
        if (!buf || len > static_cast<unsigned long>(LONG_MAX)) return VN_ERR_ACCESS;
        const int rc = sock->WriteData(buf, static_cast<long>(len));
        if (rc) return dropped(rc, kSendKind);
    }
    openState = 1;
    return 0;
}

int TSVNodes::LseekNode(unsigned long offset) {
    if (!connected) return VN_ERR_NOT_CONNECTED;
    if (openState == -1) return VN_ERR_DESCRIPTOR;
    if (openFlags) return VN_ERR_ACCESS;
    // The offset goes out as a signed number, as the server reads it.
    return command("REST", std::to_string(static_cast<long>(offset)).c_str(), 1);
}

int TSVNodes::CloseNode() {
    if (!connected) return VN_ERR_NOT_CONNECTED;
    if (openState == -1) return VN_ERR_DESCRIPTOR;
    if (!openFlags) {
        if (openState == 0) {
            const int rc = command("STOP", nullptr, secure);
            if (rc) return rc;
        }
        openState = -1;
        return 0;
    }
    if (openState == 0) {
        openState = -1;
        return 0;
    }
    // Whatever the final reply says, it was read: the server's transfer is over and the node
    // is closed. A negative reply is the result (132: the check was delayed).
    char reply[SVN_MAX_REPLY + 1];
    const int rc = recvResp(reply, secure);
    openState = -1;
    return rc;
}

int TSVNodes::DelNode(char* name) {
    if (!connected) return VN_ERR_NOT_CONNECTED;
    if (openState != -1) return VN_ERR_DESCRIPTOR;
    return command("KILL", name, 1);
}

int TSVNodes::RenameNode(char* from, char* to) {
    if (!connected) return VN_ERR_NOT_CONNECTED;
    if (openState != -1) return VN_ERR_DESCRIPTOR;
    const int rc = command("NAME", from, 1);
    return rc ? rc : command("TOBE", to, 1);
}

int TSVNodes::SetAttr(char*, unsigned long, unsigned long) { return 0; }

bool TSVNodes::isConnect() { return connected && command("NOOP", nullptr, 1) == 0; }

int TSVNodes::GetLastCPError() { return static_cast<int>(auth->CSPLastError()); }

void TSVNodes::SetStore(char* host, int port, int validTime) {
    if (port && host) {
        const std::string url = "ldap://" + std::string(host) + ":" + std::to_string(port);
        auth->SetStoreURL(const_cast<char*>(url.c_str()));
    } else {
        auth->SetStoreURL(host);
    }
    auth->SetStoreVTime(validTime);
}

int TSVNodes::SetCA(char* container) {
    const int rc = auth->InitCSPOLD(container);
    return rc ? rc : auth->SetCA();
}

int TSVNodes::SetCA(unsigned char* der, unsigned long len) { return auth->SetCA(der, static_cast<long>(len)); }

int TSVNodes::SetCRL(char* url) { return auth->SetCRL(url); }

int TSVNodes::SetCRL(unsigned char* der, unsigned long len) { return auth->SetCRL(der, static_cast<long>(len)); }

void TSVNodes::SetVersion(char* text) { copy_text(version, text); }
