// Resolver helpers: whether a host name resolves, its longest resolvable domain suffix, and
// the host name of a DN.
#include "foundation/dn/dn_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "dn_norm.h"
#include "foundation/dn/dn_host.h"
#include "foundation/dn/dn_text.h"

namespace zelto::dn {
namespace {

// The libc functions form the default table; the atomic pointer lets set_resolver swap the whole
// table at once for lookups started afterwards.
const Resolver kSystemResolver = {&::getaddrinfo, &::freeaddrinfo, &::getnameinfo};
std::atomic<const Resolver*> g_resolver{&kSystemResolver};

// The codes of this family for a resolver answer.
int map_resolver_error(int rc, int saved_errno) {
    switch (rc) {
    case EAI_ADDRFAMILY:
    case EAI_FAIL:
    case EAI_FAMILY:
    case EAI_NONAME:
    case EAI_SERVICE:
    case EAI_NODATA: return DN_ERR_HOST_UNKNOWN;
    case EAI_BADFLAGS:
    case EAI_SOCKTYPE: return DN_ERR_HOST_ARGS;
    case EAI_AGAIN:
    case EAI_MEMORY: return DN_ERR_HOST_AGAIN;
    // A system error without errno must still read as a failure.
    case EAI_SYSTEM: return saved_errno ? saved_errno : DN_ERR_HOST_UNKNOWN;
    default: return DN_ERR_HOST_UNKNOWN;
    }
}

}  // namespace

// A null argument restores the system table. Only the pointer is kept, so a caller's table must
// outlive every lookup that uses it.
void set_resolver(const Resolver* r) { g_resolver.store(r ? r : &kSystemResolver); }
const Resolver& current_resolver() { return *g_resolver.load(); }

namespace {

// The IPv4 answers of one forward lookup, released with the owner.
class Ipv4Answer {
public:
    // The resolver is bound once here, so lookup and release of one answer go through the same
    // table even if set_resolver runs in between.
    explicit Ipv4Answer(const char* name) : r_(current_resolver()) {
        if (!name || !*name) return;
        struct addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_CANONNAME;
        // A failed lookup frees any partial list and leaves res_ null, so the object reads as
        // having no answers.
        if (r_.lookup(name, nullptr, &hints, &res_) != 0 && res_) {
            r_.release(res_);
            res_ = nullptr;
        }
    }
    ~Ipv4Answer() {
        if (res_) r_.release(res_);
    }
    Ipv4Answer(const Ipv4Answer&) = delete;
    Ipv4Answer& operator=(const Ipv4Answer&) = delete;

    // Calls fn for each IPv4 address until it returns false; true when there was one.
    template <typename Fn>
    bool each(Fn fn) const {
        bool any = false;
        for (const struct addrinfo* ai = res_; ai; ai = ai->ai_next) {
            // Entries of another family, or with an address too short for sockaddr_in, are skipped
            // and do not count as found.
            if (ai->ai_family != AF_INET || !ai->ai_addr ||
                ai->ai_addrlen < static_cast<socklen_t>(sizeof(sockaddr_in)))
                continue;
            any = true;
            if (!fn(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr)) break;
        }
        return any;
    }
    // The official name, which travels on the first entry of the list.
    const char* canonical() const { return res_ && res_->ai_canonname ? res_->ai_canonname : ""; }

private:
    const Resolver& r_;
    struct addrinfo* res_ = nullptr;
};

}  // namespace

bool each_ipv4_impl(const char* name, void (*cb)(const struct in_addr&, void*), void* ctx) {
    return Ipv4Answer(name).each([&](const struct in_addr& a) {
        cb(a, ctx);
        return true;
    });
}

// out is written only when an address is found; canonical is cleared first and filled only then,
// as a copy taken while the answer still lives.
bool first_ipv4(const char* name, struct in_addr& out, std::string* canonical) {
    if (canonical) canonical->clear();
    const Ipv4Answer answer(name);
    const bool found = answer.each([&](const struct in_addr& a) {
        out = a;
        return false;
    });
    if (found && canonical) *canonical = answer.canonical();
    return found;
}

bool reverse_ipv4(const struct in_addr& addr, char* out, size_t size) {
    const Resolver& r = current_resolver();
    if (!r.reverse || !out || size == 0) return false;
    sockaddr_in sin;
    std::memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr = addr;
    char host[NI_MAXHOST] = "";
    if (r.reverse(reinterpret_cast<const sockaddr*>(&sin), sizeof sin, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) != 0)
        return false;
    const size_t n = strnlen(host, sizeof host);
    // Fails on an empty name, on one that does not fit out with its terminator, or on one that
    // filled host without a terminator; out is written only on success.
    if (n == 0 || n >= size || n == sizeof host) return false;
    std::memcpy(out, host, n + 1);
    return true;
}

}  // namespace zelto::dn

using namespace zelto::dn;

extern "C" {

int check_host_exists(const char* host, char* addr, size_t addrsz) {
    if (!host) return DN_ERR_ARG;
    clear_out(addr, addrsz);
    const Resolver& r = current_resolver();
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_CANONNAME | AI_NUMERICSERV;
    struct addrinfo* res = nullptr;
    // errno is reset and read straight after the call, so EAI_SYSTEM maps the errno of this lookup
    // and not an older one or one set by release.
    errno = 0;
    const int rc = r.lookup(host, "62200", &hints, &res);
    const int saved_errno = errno;
    if (rc != 0) {
        if (res) r.release(res);
        return map_resolver_error(rc, saved_errno);
    }
    int result = DN_OK;
    if (addr) {
        for (const struct addrinfo* ai = res; ai; ai = ai->ai_next) {
            if (ai->ai_family != AF_INET || !ai->ai_addr ||
                ai->ai_addrlen < static_cast<socklen_t>(sizeof(sockaddr_in)))
                continue;
            char text[INET_ADDRSTRLEN] = "";
            const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            // Only the first suitable entry is written; if inet_ntop fails, addr stays cleared and
            // the result is still DN_OK.
            if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) &&
                !put_out(text, addr, addrsz))
                result = DN_ERR_TOO_LONG;
            break;
        }
    }
    if (res) r.release(res);
    return result;
}

int get_net_address(const char* host, const char** p, char* addr, size_t addrsz) {
    if (!p) return DN_ERR_ARG;
    *p = nullptr;
    // *p stays null on every failing return; names under three bytes are refused.
    if (!host || bounded_len(host, 3) < 3) return DN_ERR_ARG;
    const char* first = std::strchr(host, '.');
    if (!first) return DN_ERR_HOST_NO_DOT;
    // "a.kz" gives "kz": the label after the dot, with no leading '.' and no lookup.
    if (!std::strchr(first + 1, '.')) {
        *p = first + 1;  // a single '.': the label after it, without a lookup
        return DN_OK;
    }
    int rc = DN_ERR_HOST_UNKNOWN;
    for (const char* suffix = first + 1; const char* dot = std::strchr(suffix, '.'); suffix = dot + 1) {
        rc = check_host_exists(suffix, addr, addrsz);
        if (rc == DN_OK) {
            *p = suffix - 1;
            return DN_OK;
        }
    }
    return rc;
}

const char* get_net_address2(const char* host) {
    if (!host || bounded_len(host, 3) < 3) return nullptr;
    // The whole name and each suffix after a '.', at most 20 entries, so a name with more dots
    // loses its shortest suffixes.
    std::vector<const char*> entries{host};
    for (const char* d = std::strchr(host, '.'); d && entries.size() < 20; d = std::strchr(d + 1, '.'))
        entries.push_back(d + 1);
    if (entries.size() < 2) return host;
    // From the last two labels towards the whole name, as long as each resolves.
    size_t best = entries.size() - 1;
    for (size_t i = entries.size() - 1; i-- > 0;) {
        if (check_host_exists(entries[i], nullptr, 0) != DN_OK) break;
        best = i;
    }
    return entries[best];
}

int get_dns_from_dn(const char* dn, char* out, size_t outsz) {
    if (!dn || !out) return DN_ERR_ARG;
    clear_out(out, outsz);
    if (!dn_text_fits(dn)) return DN_ERR_TOO_LONG;
    const char sep = get_dn_splitter(dn);
    // A text under three bytes, or one for which get_dn_splitter finds no separator, gives
    // DN_ERR_NOT_FOUND.
    if (std::strlen(dn) < 3 || !sep) return DN_ERR_NOT_FOUND;
    // Sized for the longest text dn_text_fits allows, so a CN taken from the text fits.
    std::string cn(DN_MAX_TEXT + 1, '\0');
    const int rc = get_cn(dn, &cn[0], cn.size(), sep);
    if (rc != DN_OK) return rc;
    const char* last2 = get_last2_domains(cn.c_str());
    if (!last2) return DN_ERR_NO_DOMAIN;
    // When the CN's last two domains resolve, the CN itself is the answer; otherwise host_of
    // builds the name from the DN.
    if (check_host_exists(last2, nullptr, 0) == DN_OK)
        return put_out(cn.c_str(), out, outsz) ? DN_OK : DN_ERR_TOO_LONG;
    std::string host;
    if (host_of(dn, host) != DN_OK) return DN_DNS_NO_HOST;
    return put_out(host, out, outsz) ? DN_OK : DN_ERR_TOO_LONG;
}

}  // extern "C"
