// Any proxy settings: the URL fits its 260-byte buffer, and user and password can never
// introduce a second "@", a "/" or a ":" that would move the host part.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "textutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int type = data[0] % 6;
    const int port = data[1] * 300;
    // The rest is split at NUL bytes into host, user, password and exclude list.
    std::vector<std::string> f(4);
    size_t k = 0;
    for (size_t i = 2; i < size && k < 4; ++i) {
        if (data[i] == 0)
            ++k;
        else
            f[k] += static_cast<char>(data[i]);
    }
    char out[PROXY_URL_SIZE + 16];
    std::memset(out, 'x', sizeof out);
    proxy2url(type, f[0].c_str(), port, f[1].c_str(), f[2].c_str(), f[3].c_str(), out);
    for (size_t i = PROXY_URL_SIZE; i < sizeof out; ++i)
        if (out[i] != 'x') __builtin_trap();
    const size_t len = strnlen(out, PROXY_URL_SIZE);
    if (len >= PROXY_URL_SIZE) __builtin_trap();
    if (len == 0 || f[1].empty()) return 0;
    // With credentials: the userinfo runs from "://" to the first "@" and holds only
    // unreserved characters, percent escapes and the one ":" between user and password.
    const std::string url(out);
    const size_t start = url.find("://") + 3;
    const size_t at = url.find('@', start);
    if (at == std::string::npos) __builtin_trap();
    const std::string userinfo = url.substr(start, at - start);
    if (userinfo.find('/') != std::string::npos) __builtin_trap();
    if (userinfo.find(':') != userinfo.rfind(':')) __builtin_trap();
    if (url.compare(at + 1, f[0].size(), f[0]) != 0) __builtin_trap();
    return 0;
}
