// The first message that libldap sends for an operation, taken by a listener on a free
// loopback port: an independent encoding of requests and filters for the LDAP client's tests.
// Only for test programs that link libldap.
#pragma once

#include <arpa/inet.h>
#include <dlfcn.h>
#include <ldap.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tasn1.h"

namespace zelto::test {

struct LibldapSearch {
    std::string base;
    int scope = LDAP_SCOPE_BASE;
    int deref = LDAP_DEREF_NEVER;
    int sizeLimit = 0;
    int timeLimit = 0;
    bool typesOnly = false;
    std::string filter = "(objectClass=*)";
    std::vector<std::string> attrs; // none: all user attributes
};

// The first message libldap sends when op runs on a fresh handle (message id 1), as the
// bytes on the wire. op returns an LDAP result code.
template <typename Op>
std::vector<uint8_t> libldap_message(Op op) {
    const int srv = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    if (srv < 0 || bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a) || listen(srv, 1) ||
        getsockname(srv, reinterpret_cast<sockaddr*>(&a), &alen)) {
        if (srv >= 0) close(srv);
        return {};
    }
    const std::string url = "ldap://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    LDAP* ld = nullptr;
    std::vector<uint8_t> message;
    if (ldap_initialize(&ld, url.c_str()) == LDAP_SUCCESS) {
        int version = LDAP_VERSION3;
        ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
        if (op(ld) == LDAP_SUCCESS) {
            const int peer = accept(srv, nullptr, nullptr);
            pollfd p{peer, POLLIN, 0};
            uint8_t buf[8192];
            ssize_t n = 0;
            if (peer >= 0 && poll(&p, 1, 5000) == 1 && (n = recv(peer, buf, sizeof buf, 0)) > 0)
                message.assign(buf, buf + n);
            if (peer >= 0) close(peer);
        }
        ldap_unbind_ext_s(ld, nullptr, nullptr);
    }
    close(srv);
    // libldap's set-up leaves a failed dlopen's message behind; two dlerror calls release it
    // (the leak checker would report it otherwise).
    dlerror();
    dlerror();
    return message;
}

inline std::vector<uint8_t> libldap_search_message(const LibldapSearch& s) {
    return libldap_message([&](LDAP* ld) {
        int deref = s.deref;
        ldap_set_option(ld, LDAP_OPT_DEREF, &deref);
        std::vector<char*> attrs;
        for (const std::string& x : s.attrs) attrs.push_back(const_cast<char*>(x.c_str()));
        attrs.push_back(nullptr);
        timeval limit{s.timeLimit, 0};
        int id = 0;
        return ldap_search_ext(ld, s.base.c_str(), s.scope, s.filter.c_str(), s.attrs.empty() ? nullptr : attrs.data(),
                               s.typesOnly ? 1 : 0, nullptr, nullptr, s.timeLimit ? &limit : nullptr, s.sizeLimit,
                               &id);
    });
}

// The element at the path (child indexes from the root) of a BER message, re-encoded in DER
// by the tree engine (libldap writes long-form lengths where DER wants the short form).
inline std::vector<uint8_t> der_at(const std::vector<uint8_t>& ber, std::vector<int> path) {
    TASN1 t(0x30);
    uint8_t* p = const_cast<uint8_t*>(ber.data());
    const long n = static_cast<long>(ber.size());
    if (ber.empty() || t.CheckTree(p, n) != ASN1_OK || t.ReadTreeLen(p, n, ASN1_END) != ASN1_OK) return {};
    TLVNODE* node = t.FindNode(path.data(), static_cast<int>(path.size()));
    if (!node) return {};
    while (!path.empty() && path.size() < 3) path.push_back(ASN1_END);
    if (!path.empty() && t.SetNewRoot(0, path[0], path[1], path[2], ASN1_END) != ASN1_OK) return {};
    long size = 0;
    t.SizeTree(&size, ASN1_END);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    if (t.WriteTree(out.data(), ASN1_END) != ASN1_OK) return {};
    return out;
}

}  // namespace zelto::test
