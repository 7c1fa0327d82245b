// The name resolver behind check_host_exists, the socket layer and their callers. Tests put
// a fake one in place so that no query leaves the machine; by default the system's
// getaddrinfo and getnameinfo are used.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <string>

struct addrinfo;

namespace zelto::dn {

struct Resolver {
    int (*lookup)(const char* node, const char* service, const struct addrinfo* hints,
                  struct addrinfo** res);
    void (*release)(struct addrinfo* res);
    // Reverse lookup with getnameinfo's contract. A resolver without one (NULL) knows no
    // names for addresses.
    int (*reverse)(const struct sockaddr* sa, socklen_t salen, char* host, socklen_t hostlen,
                   char* serv, socklen_t servlen, int flags);
};

// Installs r (kept by pointer; it must outlive its use) or, for null, the system resolver.
void set_resolver(const Resolver* r);
const Resolver& current_resolver();

// Installs a resolver for the length of a scope.
class ResolverScope {
public:
    explicit ResolverScope(const Resolver* r) { set_resolver(r); }
    ~ResolverScope() { set_resolver(nullptr); }
    ResolverScope(const ResolverScope&) = delete;
    ResolverScope& operator=(const ResolverScope&) = delete;
};

// The first IPv4 address of name through the current resolver; canonical (when not null)
// receives the official name the resolver reports, or "" when it reports none. False when
// the name does not resolve to an IPv4 address.
bool first_ipv4(const char* name, struct in_addr& out, std::string* canonical = nullptr);

// Every IPv4 address of name, in the resolver's order (empty when it does not resolve).
bool each_ipv4_impl(const char* name, void (*cb)(const struct in_addr&, void*), void* ctx);
template <typename Fn>
void each_ipv4(const char* name, Fn&& fn) {
    each_ipv4_impl(
        name, [](const struct in_addr& a, void* c) { (*static_cast<Fn*>(c))(a); }, &fn);
}

// The host name of an IPv4 address by reverse lookup (a name is required, never the dotted
// form) into out of size bytes; false when there is none or it does not fit.
bool reverse_ipv4(const struct in_addr& addr, char* out, size_t size);

}  // namespace zelto::dn
