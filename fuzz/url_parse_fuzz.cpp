// Any text: the parser answers a code without crashing, and a record it makes prints back
// into a URL that parses into the same record.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "url_desc.h"

namespace {

struct Desc {
    url_desc* d = nullptr;
    ~Desc() { free_urldesc(d); }
};

std::string s(const char* p) { return p ? std::string("=") + p : "null"; }

// The pairs a printed generic URL keeps: those with a value.
std::vector<std::pair<std::string, std::string>> pairs(const url_desc& d) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; d.attrs && d.extensions && i < d.scope; ++i)
        if (d.attrs[i] && d.extensions[i]) out.emplace_back(d.attrs[i], d.extensions[i]);
    return out;
}

std::vector<std::string> list(char** l) {
    std::vector<std::string> out;
    for (; l && *l; ++l) out.emplace_back(*l);
    return out;
}

// Schemes of the URL syntax; others (such as one starting with "<") cannot be printed back.
bool plain_scheme(const char* scheme) {
    if (!std::isalpha(static_cast<unsigned char>(scheme[0])) || !std::strcmp(scheme, "url")) return false;
    for (const char* p = scheme; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && !std::strchr("+-.", *p)) return false;
    return true;
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Desc a;
    const int rc = url_parse(text.c_str(), &a.d);
    check((rc == URL_SUCCESS) == (a.d != nullptr));
    check(rc >= 0 && rc <= 10 && rc != 6);
    if (!a.d || !plain_scheme(a.d->scheme)) return 0;

    std::string printed(url_create_size(a.d), '\x7f');
    url_create(a.d, &printed[0]);
    check(std::strlen(printed.c_str()) + 1 == printed.size());
    Desc b;
    check(url_parse(printed.c_str(), &b.d) == URL_SUCCESS);
    const url_desc &x = *a.d, &y = *b.d;
    check(!std::strcmp(x.scheme, y.scheme) && x.secure == y.secure && x.port == y.port);
    check(s(x.host) == s(y.host) && s(x.user) == s(y.user) && s(x.password) == s(y.password));
    check(s(x.mech) == s(y.mech) && s(x.realm) == s(y.realm) && s(x.dn) == s(y.dn));
    if (!strcmp(x.scheme, "ldap") || !strcmp(x.scheme, "ldaps") || !strcmp(x.scheme, "ldapi")) {
        check(list(x.attrs) == list(y.attrs) && list(x.extensions) == list(y.extensions));
        check(x.scope == y.scope && s(x.filter) == s(y.filter) && x.crit_exts == y.crit_exts);
    } else {
        check(pairs(x) == pairs(y));
    }
    return 0;
}
