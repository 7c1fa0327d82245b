// Listening and accepting sockets, peer and local addresses, and the local-address list.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/dn/dn_resolver.h"
#include "foundation/files/name_aside.h"
#include "foundation/files/unique_fd.h"
#include "tsock.h"

using zelto::UniqueFd;

namespace {

constexpr int kBacklog = 4096;

void put_text(char* out, size_t size, const char* text) {
    if (out) std::snprintf(out, size, "%s", text);
}

void dotted(const in_addr& a, char* out, size_t size) {
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    put_text(out, size, text);
}

// The reverse-lookup name of a, or its dotted form when it has none.
void name_of(const in_addr& a, char* out) {
    if (!out) return;
    if (!zelto::dn::reverse_ipv4(a, out, TSOCK_NAME_SIZE)) dotted(a, out, TSOCK_NAME_SIZE);
}

// One accepted connection, retrying after interruptions; -1 on failure.
template <typename Addr>
int accept_retrying(int fd) {
    Addr sa;
    socklen_t len = sizeof sa;
    int c;
    while ((c = ::accept4(fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC)) < 0 && errno == EINTR) len = sizeof sa;
    return c < 0 ? -1 : c;
}

int fail(int* err, int code) {
    if (err) *err = code;
    return code;
}

}  // namespace

extern "C" {

bool tsock_is_ip(const char* text) {
    if (!text) return false;
    const size_t n = strnlen(text, 16);
    if (n < 7 || n > 15) return false;
    int dots = 0;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '.')
            ++dots;
        else if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return dots == 3;
}

void tsock_sleep(int ms) {
    if (ms <= 0) return;
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int GetListenSocket(const char* host, int port) {
    UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return -1;
    // A port outside 1..65535 is refused rather than cut to another port.
    if (port <= 0 || port > 65535) return -1;
    const auto p = static_cast<unsigned short>(port);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(p);
    if (!host || !*host) {
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (tsock_is_ip(host)) {
        if (::inet_pton(AF_INET, host, &sa.sin_addr) != 1) return -1;
    } else if (!zelto::dn::first_ipv4(host, sa.sin_addr)) {
        return -1;
    }
    const int on = 1;
    if (::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s.get(), kBacklog) != 0)
        return -1;
    return s.release();
}

namespace {

// Whether a local socket at sa may have a listener: only a socket that refuses a connection
// (or is gone) is known to be stale. A connection that is taken, or a refusal of another kind
// (a full backlog, no permission), leaves it to whoever may serve it.
bool maybe_listened(const sockaddr_un& sa) {
    const UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe.valid()) return true;
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return true;
    return errno != ECONNREFUSED && errno != ENOENT;
}

}  // namespace

int GetListenUnSocket(const char* path, unsigned int mode) {
    sockaddr_un sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    if (!path || !*path || std::strlen(path) >= sizeof sa.sun_path) return -1;
    std::strcpy(sa.sun_path, path);
    UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return -1;
    // Only a stale socket is replaced: any other file at the path, and a socket another
    // process still listens on, stays, and the call fails. The path is taken from the stale
    // socket alone, held meanwhile (its inode never gets a listener again, nor goes to
    // another file): a socket another server bound there meanwhile, or a file put there,
    // keeps it.
    const UniqueFd stale(::open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (stale.valid()) {
        if (::fstat(stale.get(), &st) != 0 || !S_ISSOCK(st.st_mode) || maybe_listened(sa) ||
            !zelto::remove_name_if(AT_FDCWD, path, zelto::is_file(st)))
            return -1;
    }
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return -1;
    if ((mode && ::chmod(path, mode) != 0) || ::listen(s.get(), kBacklog) != 0) return -1;
    return s.release();
}

int GetAcceptSocket(int fd) { return accept_retrying<sockaddr_in>(fd); }

int GetAcceptUnSocket(int fd) { return accept_retrying<sockaddr_un>(fd); }

int GetAddressEx(int fd, const TSock_Proxy* proxy, char* peerIp, char* peerName, int* peerPort, char* localIp,
                 char* localName, int* localPort, int* err) {
    if (proxy && proxy->type != TSOCK_PROXY_NONE) {
        in_addr a;
        std::string official;
        if (!zelto::dn::first_ipv4(proxy->host, a, &official)) return fail(err, TSOCK_ERR_RESOLVE);
        dotted(a, peerIp, TSOCK_ADDR_SIZE);
        if (peerName) {
            if (official.empty() || official.size() >= TSOCK_NAME_SIZE)
                dotted(a, peerName, TSOCK_NAME_SIZE);
            else
                put_text(peerName, TSOCK_NAME_SIZE, official.c_str());
        }
        if (peerPort) *peerPort = 0;
    } else if (peerIp || peerName || peerPort) {
        // A server started for one connection learns its client from REMOTE_ADDR; a value
        // that the output cannot hold is not an address and is ignored.
        const char* remote = std::getenv("REMOTE_ADDR");
        const bool useRemote = peerIp && remote && std::strlen(remote) < TSOCK_ADDR_SIZE;
        sockaddr_in sa;
        socklen_t len = sizeof sa;
        const bool needPeer = !useRemote || peerName || peerPort;
        if (needPeer && (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET))
            return fail(err, TSOCK_ERR_PEER_ADDRESS);
        if (useRemote)
            put_text(peerIp, TSOCK_ADDR_SIZE, remote);
        else
            dotted(sa.sin_addr, peerIp, TSOCK_ADDR_SIZE);
        if (needPeer) {
            name_of(sa.sin_addr, peerName);
            if (peerPort) *peerPort = ntohs(sa.sin_port);
        }
    }
    if (localIp || localName || localPort) {
        sockaddr_in sa;
        socklen_t len = sizeof sa;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET)
            return fail(err, TSOCK_ERR_LOCAL_ADDRESS);
        dotted(sa.sin_addr, localIp, TSOCK_ADDR_SIZE);
        name_of(sa.sin_addr, localName);
        if (localPort) *localPort = ntohs(sa.sin_port);
    }
    return 0;
}

namespace {

bool listed(const LOCAL_IPS* list, const char* text) {
    for (int i = 0; i < list->count && i < LOCAL_IPS_MAX; ++i)
        if (::strcasecmp(list->name[i], text) == 0) return true;
    return false;
}

void add_entry(LOCAL_IPS* list, const char* text) {
    if (list->count >= LOCAL_IPS_MAX) return;
    std::snprintf(list->name[list->count], LOCAL_IPS_NAME_SIZE, "%s", text);
    ++list->count;
}

}  // namespace

void load_local_ips(LOCAL_IPS* list) {
    if (!list) return;
    std::memset(list, 0, sizeof *list);
    for (const char* fixed : {"127.0.0.1", "localhost", "pipe", "ldapi"}) add_entry(list, fixed);
    char host[129] = "";
    if (::gethostname(host, sizeof host - 1) != 0) return;
    host[128] = '\0';
    add_entry(list, host);
    zelto::dn::each_ipv4(host, [list](const in_addr& a) {
        char text[INET_ADDRSTRLEN] = "";
        dotted(a, text, sizeof text);
        if (!listed(list, text) && list->count <= LOCAL_IPS_MAX - 1) add_entry(list, text);
    });
}

bool is_local_host(const LOCAL_IPS* list, const char* name) {
    if (!list || !name || !*name) return false;
    if (listed(list, name)) return true;
    if (tsock_is_ip(name)) return false;
    in_addr a;
    if (!zelto::dn::first_ipv4(name, a)) return false;
    char text[INET_ADDRSTRLEN] = "";
    dotted(a, text, sizeof text);
    return listed(list, text);
}

void free_local_ips(LOCAL_IPS*) {}

}  // extern "C"

int TSOCK::getAddress(int sfd, char* peerIp, char* peerName) {
    return GetAddressEx(sfd, proxy, peerIp, peerName, nullptr, nullptr, nullptr, nullptr, &lastCode);
}

int TSOCK::getAddressEx(int sfd, char* peerIp, char* peerName, int* peerPort, char* localIp, char* localName,
                        int* localPort) {
    return GetAddressEx(sfd, proxy, peerIp, peerName, peerPort, localIp, localName, localPort, &lastCode);
}

int TSOCK::getListenSocket(const char* host, const char* port) {
    return GetListenSocket(host, port ? std::atoi(port) : 0);
}
int TSOCK::getListenUnSocket(const char* path) { return GetListenUnSocket(path, 0); }
int TSOCK::getAcceptSocket(int sfd) { return GetAcceptSocket(sfd); }
int TSOCK::getAcceptUnSocket(int sfd) { return GetAcceptUnSocket(sfd); }
