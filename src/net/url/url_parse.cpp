// The URL parser: LDAP URLs (RFC 4516 with four userinfo fields and the "??" DN form) and
// generic URLs with a query of name=value pairs.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/runtime/secure_wipe.h"
#include "net/url/url_text.h"
#include "url_desc.h"

namespace {

using zelto::url::unescaped;

// A scheme longer than this makes split_prefix fail, and parse answers URL_ERR_BADSCHEME.
constexpr size_t kMaxScheme = 127;

// The scheme and where the text after "://" starts.
struct Prefix {
    // Set for a leading "<". parse then requires a trailing ">" and drops it.
    bool enclosed = false;
    std::string scheme;
    // An offset into the whole URL, just past "://".
    size_t rest = 0;
};

bool split_prefix(std::string_view url, Prefix& out) {
    size_t pos = 0;
    if (!url.empty() && url[0] == '<') {
        out.enclosed = true;
        pos = 1;
    }
    if (url.size() - pos >= 4 && strncasecmp(url.data() + pos, "url:", 4) == 0) pos += 4;
    const size_t sep = url.find("://", pos);
    if (sep == std::string_view::npos || sep == pos || sep - pos > kMaxScheme) return false;
    out.scheme.assign(url.substr(pos, sep - pos));
    for (char& c : out.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.rest = sep + 3;
    return true;
}

// Every early return in parse frees the partly filled record through free_urldesc, including all
// fields set so far.
struct DescDeleter {
    void operator()(url_desc* d) const { free_urldesc(d); }
};
using DescPtr = std::unique_ptr<url_desc, DescDeleter>;

// Fields are filled through these, which report a failed allocation.
bool set(char*& field, const std::string& value) {
    // On a failed strdup the field is left NULL.
    field = strdup(value.c_str());
    return field != nullptr;
}
// An empty value leaves the field as it was, which is NULL from calloc.
bool set_optional(char*& field, const std::string& value) { return value.empty() || set(field, value); }
// An empty DN still leaves dn non-NULL, so the printer writes its "/".
bool set_dn(char*& field, const std::string& value) {
    if (value.empty()) {
        field = zelto::url::kEmptyDn;
        return true;
    }
    return set(field, value);
}

// Splits at sep keeping empty pieces; at most max pieces, the last one taking the rest.
std::vector<std::string_view> split(std::string_view s, char sep, size_t max) {
    // split("a?b?c", '?', 2) gives {"a","b?c"}, and an empty s gives {""}. There is always at
    // least one piece.
    std::vector<std::string_view> out;
    while (out.size() + 1 < max) {
        const size_t p = s.find(sep);
        if (p == std::string_view::npos) break;
        out.push_back(s.substr(0, p));
        s.remove_prefix(p + 1);
    }
    out.push_back(s);
    return out;
}

// A NULL-terminated array of the unescaped non-empty pieces of s split at ",".
bool unescaped_list(std::string_view s, char**& out, int& count) {
    // Empty pieces are dropped, and so are pieces whose escapes fail. count is the number kept,
    // and callers treat 0 as an error.
    std::vector<std::string> items;
    for (std::string_view piece : split(s, ',', SIZE_MAX)) {
        std::string v = unescaped(piece);
        if (!v.empty()) items.push_back(std::move(v));
    }
    count = static_cast<int>(items.size());
    out = static_cast<char**>(std::calloc(items.size() + 1, sizeof(char*)));
    if (!out) return false;
    for (size_t i = 0; i < items.size(); ++i)
        if (!set(out[i], items[i])) return false;
    return true;
}

// The fields are credentials: the working copies are wiped before they are freed.
int parse_userinfo(std::string_view info, url_desc& d) {
    // "u:p:m:r" fills user, password, mech and realm in that order. Empty places stay NULL.
    char** fields[] = {&d.user, &d.password, &d.mech, &d.realm};
    const auto parts = split(info, ':', 5);  // text after a fourth ":" is ignored
    for (size_t i = 0; i < parts.size() && i < 4; ++i) {
        std::string field = unescaped(parts[i]);
        const bool stored = set_optional(*fields[i], field);
        // The copy is wiped before the std::string frees its memory.
        zelto::secure_wipe(&field[0], field.size());
        if (!stored) return URL_ERR_MEM;
    }
    return URL_SUCCESS;
}

// Host and port; an LDAP URL without a path may carry its DN after "??" in the port text.
int parse_hostport(std::string_view hp, bool ldap_without_path, url_desc& d) {
    std::string_view host;
    size_t colon;
    // For "[::1]:389" the host is "::1", and the port colon is looked for only after "]".
    if (!hp.empty() && hp[0] == '[') {
        const size_t close = hp.find(']');
        if (close == std::string_view::npos) return URL_ERR_BADURL;
        host = hp.substr(1, close - 1);
        colon = hp.find(':', close + 1);
    } else {
        colon = hp.find(':');
        host = hp.substr(0, colon);
    }
    // Without brackets the first ":" ends the host.
    if (!set(d.host, unescaped(host))) return URL_ERR_MEM;
    if (colon == std::string_view::npos) return URL_SUCCESS;
    std::string_view port_text = hp.substr(colon + 1);
    const size_t dn_mark = port_text.find("??");
    if (ldap_without_path && dn_mark != std::string_view::npos) {
        if (!set_dn(d.dn, unescaped(port_text.substr(dn_mark + 2)))) return URL_ERR_MEM;
        port_text = port_text.substr(0, dn_mark);
        d.port = static_cast<int>(std::strtoll(unescaped(port_text).c_str(), nullptr, 10));
        return URL_SUCCESS;
    }
    const std::string port = unescaped(port_text);
    // A ":" with nothing after it is rejected. Non-numeric port text such as "abc" gives 0.
    if (port.empty()) return URL_ERR_BADURL;
    d.port = static_cast<int>(std::strtoll(port.c_str(), nullptr, 10));
    return URL_SUCCESS;
}

// A generic URL's path: the DN, and after a "?" the pairs, whose number becomes the scope
// (without a "?" the scope stays absent, -1).
int parse_query(std::string_view path, url_desc& d) {
    // "dc=x?a=1&&b" gives DN "dc=x", two pairs, scope 2, names {"a","b"} and values {"1",NULL}.
    // Names are not unescaped; values are.
    const size_t q = path.find('?');
    if (!set_dn(d.dn, unescaped(path.substr(0, q)))) return URL_ERR_MEM;
    if (q == std::string_view::npos) return URL_SUCCESS;
    d.scope = 0;
    std::vector<std::string_view> pairs;
    for (std::string_view p : split(path.substr(q + 1), '&', SIZE_MAX))
        if (!p.empty()) pairs.push_back(p);
    // "dc=x?" gives scope 0 with no arrays.
    if (pairs.empty()) return URL_SUCCESS;
    d.attrs = static_cast<char**>(std::calloc(pairs.size() + 1, sizeof(char*)));
    d.extensions = static_cast<char**>(std::calloc(pairs.size() + 1, sizeof(char*)));
    if (!d.attrs || !d.extensions) return URL_ERR_MEM;
    for (std::string_view p : pairs) {
        const size_t eq = p.find('=');
        const std::string_view name = p.substr(0, eq);
        const int i = d.scope++;  // counted first, so that free_urldesc sees every entry
        // A pair such as "=v" is stored under the name "noname".
        if (!set(d.attrs[i], name.empty() ? std::string("noname") : std::string(name))) return URL_ERR_MEM;
        if (eq != std::string_view::npos && !set_optional(d.extensions[i], unescaped(p.substr(eq + 1))))
            return URL_ERR_MEM;
    }
    return URL_SUCCESS;
}

int parse_ldap_path(std::string_view path, url_desc& d) {
    // The parts are dn?attrs?scope?filter?exts. Example: "dc=x?cn,mail?sub?(cn=a)?!e" gives attrs
    // {cn,mail}, scope 2, filter "(cn=a)" and one critical extension. An empty part keeps its
    // default.
    const auto parts = split(path, '?', 5);
    if (!set_dn(d.dn, unescaped(parts[0]))) return URL_ERR_MEM;
    int count = 0;
    if (parts.size() > 1 && !parts[1].empty()) {
        if (!unescaped_list(parts[1], d.attrs, count)) return URL_ERR_MEM;
        // An attribute text such as ",," yields no items and is rejected.
        if (count == 0) return URL_ERR_BADATTRS;
    }
    if (parts.size() > 2 && !parts[2].empty()) {
        d.scope = str2scope(unescaped(parts[2]).c_str());
        if (d.scope < 0) return URL_ERR_BADSCOPE;
    }
    if (parts.size() > 3 && !parts[3].empty()) {
        const std::string filter = unescaped(parts[3]);
        // A filter that unescapes to nothing, such as one with a bad escape, is rejected.
        if (filter.empty()) return URL_ERR_BADFILTER;
        if (!set(d.filter, filter)) return URL_ERR_MEM;
    }
    if (parts.size() > 4 && !parts[4].empty()) {
        // A "?" inside the fifth part means there are too many parts.
        if (parts[4].find('?') != std::string_view::npos) return URL_ERR_BADURL;
        if (!unescaped_list(parts[4], d.extensions, count)) return URL_ERR_MEM;
        if (count == 0) return URL_ERR_BADEXTS;
        for (int i = 0; i < count; ++i)
            if (d.extensions[i][0] == '!') ++d.crit_exts;
    }
    return URL_SUCCESS;
}

// The steps run in order: prefix, enclosure, record, scheme, userinfo, host and port, then path.
// Any failure ends the run, and *out stays NULL.
int parse(const char* url, url_desc** out) {
    if (!out) return URL_ERR_PARAM;
    *out = nullptr;
    if (!url) return URL_ERR_PARAM;
    const std::string_view whole(url);
    Prefix prefix;
    if (!split_prefix(whole, prefix)) return URL_ERR_BADSCHEME;
    std::string_view text = whole.substr(prefix.rest);
    if (prefix.enclosed) {
        if (text.empty() || text.back() != '>') return URL_ERR_BADENCLOSURE;
        text.remove_suffix(1);
    }

    DescPtr d(static_cast<url_desc*>(std::calloc(1, sizeof(url_desc))));
    if (!d) return URL_ERR_MEM;
    // -1 marks a scope that was not given. url_parse_ext keeps it; url_parse turns it into 0.
    d->scope = -1;
    if (!set(d->scheme, prefix.scheme)) return URL_ERR_MEM;
    const bool ldap = zelto::url::is_ldap_scheme(d->scheme);
    // Any scheme ending in "s", such as "ldaps" or "https", marks the record secure.
    d->secure = prefix.scheme.back() == 's';

    // "@" is searched for only before the first "/", so an "@" in the path never starts userinfo.
    const size_t slash = text.find('/');
    std::string_view hostpart = text.substr(0, slash);
    const size_t at = hostpart.find('@');
    int rc = URL_SUCCESS;
    if (at != std::string_view::npos) {
        rc = parse_userinfo(hostpart.substr(0, at), *d);
        hostpart.remove_prefix(at + 1);
    }
    if (rc == URL_SUCCESS) rc = parse_hostport(hostpart, ldap && slash == std::string_view::npos, *d);
    if (rc == URL_SUCCESS && slash != std::string_view::npos) {
        const std::string_view path = text.substr(slash + 1);
        rc = ldap ? parse_ldap_path(path, *d) : parse_query(path, *d);
    }
    if (rc != URL_SUCCESS) return rc;
    *out = d.release();
    return URL_SUCCESS;
}

}  // namespace

// The answer points into url just after "://". *scheme is a lowercase copy that the caller frees.
// A trailing ">" is not checked here.
extern "C" char* skip_url_prefix(const char* url, int* enclosed, char** scheme) {
    if (scheme) *scheme = nullptr;
    Prefix prefix;
    if (!url || !split_prefix(url, prefix)) return nullptr;
    if (enclosed) *enclosed = prefix.enclosed;
    if (scheme) *scheme = strdup(prefix.scheme.c_str());
    return const_cast<char*>(url + prefix.rest);
}

extern "C" int url_parse_ext(const char* url, url_desc** out) { return parse(url, out); }

// A URL without a scope reads as scope 0. For LDAP this means base; for a generic URL, a query
// with no pairs.
extern "C" int url_parse(const char* url, url_desc** out) {
    const int rc = parse(url, out);
    if (rc == URL_SUCCESS && (*out)->scope == -1) (*out)->scope = 0;
    return rc;
}
