// A resolver that knows only the names a test gives it, installed for the test's lifetime:
// forward answers (IPv4 addresses and an official name) and reverse names. No query leaves
// the machine; an unknown name does not resolve and an unknown address has no name.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/dn/dn_resolver.h"

namespace zelto::test {

// All tables are function-local statics and the resolver holds plain function pointers, so every
// instance shares the same tables, and destroying any one of them clears the names and uninstalls
// the resolver.
class FakeResolver {
public:
    FakeResolver() { zelto::dn::set_resolver(&kResolver); }
    // asked() is not cleared here, so names asked for under an earlier instance stay listed.
    ~FakeResolver() {
        zelto::dn::set_resolver(nullptr);
        forward().clear();
        reverse_names().clear();
    }
    FakeResolver(const FakeResolver&) = delete;
    FakeResolver& operator=(const FakeResolver&) = delete;

    // Adding a name again replaces its entry; a name with no addresses resolves as unknown.
    void add(const std::string& name, std::vector<std::string> addrs, const std::string& official = "") {
        forward()[name] = Entry{std::move(addrs), official};
    }
    void add_reverse(const std::string& addr, const std::string& name) { reverse_names()[addr] = name; }
    // Names asked for, in order.
    static std::vector<std::string>& asked() {
        static std::vector<std::string> a;
        return a;
    }

private:
    struct Entry {
        std::vector<std::string> addrs;
        std::string official;
    };
    struct Answer {
        std::vector<addrinfo> ai;
        std::vector<sockaddr_in> sin;
        std::string official;
    };
    static std::map<std::string, Entry>& forward() {
        static std::map<std::string, Entry> m;
        return m;
    }
    static std::map<std::string, std::string>& reverse_names() {
        static std::map<std::string, std::string> m;
        return m;
    }
    // Service and hints are ignored, and a null node is looked up and recorded as the empty name.
    // Each address becomes one IPv4 addrinfo in a chain built over the Answer's vectors; these are
    // sized once, so the ai_addr and ai_next pointers into them stay valid. An address inet_pton
    // rejects stays all zero. Only the first entry carries the official name, which points into
    // the Answer's own string.
    static int lookup(const char* node, const char*, const addrinfo*, addrinfo** res) {
        asked().emplace_back(node ? node : "");
        auto it = forward().find(node ? node : "");
        if (it == forward().end() || it->second.addrs.empty()) return EAI_NONAME;
        auto* a = new Answer;
        const size_t n = it->second.addrs.size();
        a->ai.resize(n);
        a->sin.resize(n);
        a->official = it->second.official;
        for (size_t i = 0; i < n; ++i) {
            std::memset(&a->ai[i], 0, sizeof(addrinfo));
            std::memset(&a->sin[i], 0, sizeof(sockaddr_in));
            a->sin[i].sin_family = AF_INET;
            inet_pton(AF_INET, it->second.addrs[i].c_str(), &a->sin[i].sin_addr);
            a->ai[i].ai_family = AF_INET;
            a->ai[i].ai_addr = reinterpret_cast<sockaddr*>(&a->sin[i]);
            a->ai[i].ai_addrlen = sizeof(sockaddr_in);
            a->ai[i].ai_next = i + 1 < n ? &a->ai[i + 1] : nullptr;
        }
        if (!a->official.empty()) a->ai[0].ai_canonname = &a->official[0];
        // The Answer starts with its first addrinfo's storage: keep it reachable for release.
        answers()[&a->ai[0]] = a;
        *res = &a->ai[0];
        return 0;
    }
    // A pointer this resolver did not hand out, or one already released, is ignored.
    static void release(addrinfo* res) {
        auto it = answers().find(res);
        if (it == answers().end()) return;
        delete it->second;
        answers().erase(it);
    }
    // The address is read as IPv4 whatever its family. The name must fit with its terminator: a
    // name of 6 characters needs hostlen 7, otherwise the result is EAI_OVERFLOW and host is left
    // untouched. Service output and flags are ignored.
    static int reverse(const sockaddr* sa, socklen_t, char* host, socklen_t hostlen, char*, socklen_t, int) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
        auto it = reverse_names().find(text);
        if (it == reverse_names().end()) return EAI_NONAME;
        if (it->second.size() + 1 > hostlen) return EAI_OVERFLOW;
        std::memcpy(host, it->second.c_str(), it->second.size() + 1);
        return 0;
    }
    static std::map<addrinfo*, Answer*>& answers() {
        static std::map<addrinfo*, Answer*> m;
        return m;
    }
    static constexpr zelto::dn::Resolver kResolver = {&lookup, &release, &reverse};
};

}  // namespace zelto::test
