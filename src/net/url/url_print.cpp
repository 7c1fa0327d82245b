// Printing a url_desc record back as URL text.
#include <cstring>
#include <string>

#include "foundation/runtime/secure_wipe.h"
#include "net/url/url_text.h"
#include "url_desc.h"

namespace {

using zelto::url::append_escaped;

bool present(const char* s) { return s && *s; }

// Userinfo fields escape ":" as well as "@" and "/", and empty places are kept, so that every
// field is parsed back into its own position.
constexpr int kUserinfoFlags = URL_ESC_COLON | URL_ESC_AT | URL_ESC_SLASH;

void append_list(std::string& out, char** list, int flags) {
    for (char** p = list; p && *p; ++p) {
        if (p != list) out += ',';
        append_escaped(out, *p, flags);
    }
}

void append_ldap_parts(std::string& out, const url_desc& d) {
    const bool attrs = d.attrs && d.attrs[0];
    const bool exts = d.extensions && d.extensions[0];
    const bool more = present(d.filter) || exts;
    const bool scope_word = d.scope == 1 || d.scope == 2;
    if (!attrs && !more && !scope_word) return;
    out += '?';
    append_list(out, d.attrs, URL_ESC_COMMA);
    if (!more && !scope_word) return;
    out += '?';
    static const char* const words[] = {"base", "one", "sub"};
    if (d.scope >= 0 && d.scope <= 2) out += words[d.scope];
    if (!more) return;
    out += '?';
    if (d.filter) append_escaped(out, d.filter, 0);
    if (!exts) return;
    out += '?';
    append_list(out, d.extensions, URL_ESC_COMMA);
}

void append_query(std::string& out, const url_desc& d) {
    if (d.scope < 1 || !d.attrs || !d.extensions) return;
    out += '?';
    for (int i = 0; i < d.scope; ++i) {
        if (d.attrs[i] && d.extensions[i]) {
            out += d.attrs[i];
            out += '=';
            append_escaped(out, d.extensions[i], URL_ESC_AMP);
        }
        if (i + 1 < d.scope) out += '&';
    }
}

// Room for the whole printed URL with every octet escaped, so that the text never moves to
// a larger buffer and leaves a copy of the password in the one it left.
size_t room_for(const url_desc& d) {
    size_t n = 0;
    const auto add = [&n](const char* s) { n += s ? std::strlen(s) + 1 : 0; };
    for (const char* s : {d.scheme, d.user, d.password, d.mech, d.realm, d.host, d.dn, d.filter}) add(s);
    if (zelto::url::is_ldap_scheme(d.scheme)) {
        for (char** p = d.attrs; p && *p; ++p) add(*p);
        for (char** p = d.extensions; p && *p; ++p) add(*p);
    } else {
        for (int i = 0; i < d.scope; ++i) {
            if (d.attrs) add(d.attrs[i]);
            if (d.extensions) add(d.extensions[i]);
        }
    }
    // The separators, the brackets, the port and the scope word.
    return 3 * n + 32;
}

void print(const url_desc& d, std::string& out) {
    out += d.scheme;
    out += "://";
    const char* userinfo[] = {d.user, d.password, d.mech, d.realm};
    int last = -1;
    for (int i = 0; i < 4; ++i)
        if (present(userinfo[i])) last = i;
    for (int i = 0; i <= last; ++i) {
        if (i > 0) out += ':';
        if (userinfo[i]) append_escaped(out, userinfo[i], kUserinfoFlags);
    }
    if (last >= 0) out += '@';
    if (d.host) {
        // A host with ":" (an IPv6 literal) needs its brackets to keep the port apart.
        const bool bracket = std::strchr(d.host, ':') != nullptr;
        if (bracket) out += '[';
        append_escaped(out, d.host, URL_ESC_SLASH | URL_ESC_AT);
        if (bracket) out += ']';
    }
    if (d.port != 0) out += ':' + std::to_string(d.port);
    if (!d.dn) return;
    out += '/';
    append_escaped(out, d.dn, 0);
    if (zelto::url::is_ldap_scheme(d.scheme))
        append_ldap_parts(out, d);
    else
        append_query(out, d);
}

// The printed text of a record; it holds the password, and is wiped before it is freed.
class PrintedUrl {
public:
    explicit PrintedUrl(const url_desc& d) {
        text_.reserve(room_for(d));
        print(d, text_);
    }
    ~PrintedUrl() { zelto::secure_wipe(&text_[0], text_.size()); }
    PrintedUrl(const PrintedUrl&) = delete;
    PrintedUrl& operator=(const PrintedUrl&) = delete;
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace

extern "C" size_t url_create_size(const url_desc* desc) {
    if (!desc || !desc->scheme) return 1;
    return PrintedUrl(*desc).text().size() + 1;
}

extern "C" const char* url_create_n(const url_desc* desc, char* out, size_t size) {
    if (!out || size == 0) return nullptr;
    out[0] = '\0';
    if (!desc || !desc->scheme) return out;
    const PrintedUrl printed(*desc);
    const std::string& text = printed.text();
    if (text.size() >= size) return nullptr;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

extern "C" const char* url_create(const url_desc* desc, char* out) {
    if (!desc || !desc->scheme) {
        if (out) out[0] = '\0';
        return "";
    }
    if (!out) return "";
    const PrintedUrl printed(*desc);
    const std::string& text = printed.text();
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}
