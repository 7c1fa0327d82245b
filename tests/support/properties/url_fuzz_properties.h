// What must hold for any text given to the URL parser: it answers a code without crashing,
// and a record it makes prints back into a URL that parses into the same record. The fuzz
// target calls it and the unit tests replay the committed corpus through it.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "url_desc.h"

namespace zelto::test {
namespace url_detail {

struct Desc {
    url_desc* d = nullptr;
    ~Desc() { free_urldesc(d); }
};

inline std::string text(const char* p) { return p ? std::string("=") + p : "null"; }

// The pairs a printed generic URL keeps: those with a value.
inline std::vector<std::pair<std::string, std::string>> pairs(const url_desc& d) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; d.attrs && d.extensions && i < d.scope; ++i)
        if (d.attrs[i] && d.extensions[i]) out.emplace_back(d.attrs[i], d.extensions[i]);
    return out;
}

inline std::vector<std::string> list(char** l) {
    std::vector<std::string> out;
    for (; l && *l; ++l) out.emplace_back(*l);
    return out;
}

// Schemes of the URL syntax; others (such as one starting with "<") cannot be printed back.
inline bool plain_scheme(const char* scheme) {
    if (!std::isalpha(static_cast<unsigned char>(scheme[0])) || !std::strcmp(scheme, "url")) return false;
    for (const char* p = scheme; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && !std::strchr("+-.", *p)) return false;
    return true;
}

}  // namespace url_detail

inline bool url_parse_properties(const uint8_t* data, size_t size) {
    using namespace url_detail;
    const std::string input(reinterpret_cast<const char*>(data), size);
    Desc a;
    const int rc = url_parse(input.c_str(), &a.d);
    if ((rc == URL_SUCCESS) != (a.d != nullptr) || rc < 0 || rc > 10 || rc == 6) return false;
    if (!a.d || !plain_scheme(a.d->scheme)) return true;

    std::string printed(url_create_size(a.d), '\x7f');
    url_create(a.d, &printed[0]);
    if (std::strlen(printed.c_str()) + 1 != printed.size()) return false;
    Desc b;
    if (url_parse(printed.c_str(), &b.d) != URL_SUCCESS) return false;
    const url_desc &x = *a.d, &y = *b.d;
    if (std::strcmp(x.scheme, y.scheme) || x.secure != y.secure || x.port != y.port) return false;
    if (text(x.host) != text(y.host) || text(x.user) != text(y.user) || text(x.password) != text(y.password))
        return false;
    if (text(x.mech) != text(y.mech) || text(x.realm) != text(y.realm) || text(x.dn) != text(y.dn)) return false;
    if (!std::strcmp(x.scheme, "ldap") || !std::strcmp(x.scheme, "ldaps") || !std::strcmp(x.scheme, "ldapi"))
        return list(x.attrs) == list(y.attrs) && list(x.extensions) == list(y.extensions) && x.scope == y.scope &&
               text(x.filter) == text(y.filter) && x.crit_exts == y.crit_exts;
    return pairs(x) == pairs(y);
}

}  // namespace zelto::test
