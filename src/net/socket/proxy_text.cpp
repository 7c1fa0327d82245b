// Texts of the proxy negotiation: header line ends, Base64 groups and the telnet command.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/socket/proxy_text.h"
#include "textutil.h"
#include "tsock.h"

extern "C" {

int tsock_get_line_end(const char* data, int len) {
    if (!data || len <= 0) return -1;
    for (int i = 0; i < len; ++i) {
        if (data[i] != '\n') continue;
        const int e = i + 1;
        if (e <= 2) return e;       // an empty line ("\n" or "\r\n")
        if (e >= len) return -1;    // whether the next line folds into this one is not known yet
        if (data[e] != ' ' && data[e] != '\t') return e;
        // A line starting with a blank continues this one (a folded header line).
    }
    return -1;
}

void tsock_base64_encode_atom(const unsigned char* in, int n, char* out) {
    enBase64(in, n, reinterpret_cast<unsigned char*>(out));
}

}  // extern "C"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool keyword(const char* p, const char* word) { return ::strncasecmp(p, word, std::strlen(word)) == 0; }

}  // namespace

zelto::SecretString zelto::net::telnet_command(const TSock_Proxy* proxy, const char* host, int port) {
    const char* t = proxy ? proxy->telnetCommand : "";
    SecretString out;
    const size_t n = strnlen(t, TSOCK_PROXY_TELNET_SIZE);
    for (size_t i = 0; i < n; ++i) {
        const char c = t[i];
        if (c == '\\' && i + 1 < n) {
            const char d = t[i + 1];
            if (d == '\\' || d == '%') {
                out += d;
                ++i;
            } else if (d == 'r' || d == 'n' || d == 't') {
                out += d == 'r' ? '\r' : d == 'n' ? '\n' : '\t';
                ++i;
            } else if (d == 'x' || d == 'X') {
                const int hi = i + 2 < n ? hex_value(t[i + 2]) : -1;
                const int lo = i + 3 < n ? hex_value(t[i + 3]) : -1;
                if (hi >= 0 && lo >= 0) {
                    out += static_cast<char>(hi * 16 + lo);
                    i += 3;
                } else {
                    out += '\\';  // copying goes on at the x
                }
            } else {
                out += c;
                out += d;
                ++i;
            }
        } else if (c == '%' && i + 1 < n) {
            const char* rest = t + i + 1;
            if (*rest == '%') {
                out += '%';
                i += 1;
            } else if (keyword(rest, "host")) {
                out += host ? host : "";
                i += 4;
            } else if (keyword(rest, "port")) {
                out += std::to_string(port).c_str();
                i += 4;
            } else if (keyword(rest, "user")) {
                out.append(proxy->user, strnlen(proxy->user, 128));
                i += 4;
            } else if (keyword(rest, "pass")) {
                out.append(proxy->pass, strnlen(proxy->pass, 128));
                i += 4;
            } else {
                out += '%';
            }
        } else {
            out += c;  // also a backslash or "%" as the last character
        }
    }
    return out;
}

char* TSOCK::format_telnet_command(const char* host, int port) {
    const zelto::SecretString out = zelto::net::telnet_command(proxy, host, port);
    // Room in steps of 512 bytes beyond the text, as callers of the old form expect.
    char* result = static_cast<char*>(std::calloc(out.size() + 512, 1));
    if (result) std::memcpy(result, out.data(), out.size());
    return result;
}
