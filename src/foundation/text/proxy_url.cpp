// The proxy URL text that carries proxy settings between the exchange API, the socket layer
// and the certificate store client.
#include <cstdio>
#include <cstring>
#include <string>

#include "textutil.h"

namespace {

constexpr size_t kMaxExclude = 117;  // the exclude suffix fits a buffer of 128 bytes

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// User and password are percent-encoded, so that "@", ":" or "/" inside them cannot move the
// host part of the URL.
void append_userinfo(std::string& out, const char* s) {
    static const char hex[] = "0123456789ABCDEF";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
        if (unreserved(*p)) {
            out += static_cast<char>(*p);
        } else {
            out += '%';
            out += hex[*p >> 4];
            out += hex[*p & 15];
        }
    }
}

}  // namespace

extern "C" void proxy2url(int type, const char* host, int port, const char* user, const char* pass,
                          const char* exclude, char* out) {
    if (!out) return;
    out[0] = '\0';
    static const char* const schemes[] = {"http", "socks4", "socks5", "telnet"};
    if (!host || !*host || type < 1 || type > 4) return;
    if (exclude && std::strlen(exclude) > kMaxExclude) return;
    if (port == 0) port = 3128;

    std::string url = schemes[type - 1];
    url += "://";
    if (user && *user) {
        append_userinfo(url, user);
        if (pass && *pass) {
            url += ':';
            append_userinfo(url, pass);
        }
        url += '@';
    }
    url += host;
    url += ':';
    url += std::to_string(port);
    if (exclude && *exclude) {
        url += "/?exclude=";
        url += exclude;
    }
    if (url.size() >= PROXY_URL_SIZE) return;  // never cut a host or a credential
    std::memcpy(out, url.c_str(), url.size() + 1);
}
