// The name resolver behind check_host_exists and its callers. Tests put a fake one in
// place so that no query leaves the machine; by default the system's getaddrinfo is used.
#pragma once

struct addrinfo;

namespace zelto::dn {

struct Resolver {
    int (*lookup)(const char* node, const char* service, const struct addrinfo* hints,
                  struct addrinfo** res);
    void (*release)(struct addrinfo* res);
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

}  // namespace zelto::dn
