// The record's arrays: splitting, lookup, appending query pairs and freeing.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/runtime/secure_wipe.h"
#include "net/url/url_text.h"
#include "url_desc.h"

namespace zelto::url {

// set_dn points every empty DN at this one constant. free_urldesc frees dn only when its first
// octet is not 0, so this constant is never freed.
char kEmptyDn[1] = "";

bool is_ldap_scheme(const char* scheme) {
    return scheme && (!std::strcmp(scheme, "ldap") || !std::strcmp(scheme, "ldaps") || !std::strcmp(scheme, "ldapi"));
}

}  // namespace zelto::url

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Frees count entries of an array that may hold NULL entries, then the array.
void free_counted(char** list, int count) {
    if (!list) return;
    for (int i = 0; i < count; ++i) std::free(list[i]);
    std::free(list);
}

}  // namespace

// The first pass counts the pieces and the second copies them. Runs of delimiters give no empty
// pieces: "a,,b" with "," gives {"a","b",NULL}. A NULL delims yields the whole string as one
// piece. If a copy fails, the entries made so far are freed.
extern "C" char** url_str2charray(const char* s, const char* delims) {
    if (!s) return nullptr;
    const std::string_view text(s), sep(delims ? delims : "");
    size_t pieces = 0;
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = std::min(text.find_first_of(sep, pos), text.size());
        if (end > pos) ++pieces;
        pos = end + 1;
    }
    char** list = static_cast<char**>(std::calloc(pieces + 1, sizeof(char*)));
    if (!list) return nullptr;
    size_t n = 0;
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = std::min(text.find_first_of(sep, pos), text.size());
        if (end > pos) {
            list[n] = strndup(s + pos, end - pos);
            if (!list[n]) {
                url_charray_free(list);
                return nullptr;
            }
            ++n;
        }
        pos = end + 1;
    }
    return list;
}

// Freeing stops at the first NULL, so this suits only NULL-terminated lists.
extern "C" void url_charray_free(char** list) {
    if (!list) return;
    for (char** p = list; *p; ++p) std::free(*p);
    std::free(list);
}

// Name match is case-insensitive, and blanks are allowed before the name and around "=". The
// answer points into the list entry and is not a copy. Example: "  Host = x" with name "host"
// gives "x".
extern "C" char* url_get_value(char** list, const char* name) {
    if (!list || !name) return nullptr;
    const size_t n = std::strlen(name);
    for (; *list; ++list) {
        const char* entry = *list;
        while (blank(*entry)) ++entry;
        if (strncasecmp(entry, name, n) != 0) continue;
        const char* rest = entry + n;
        while (blank(*rest)) ++rest;
        // "hostname=x" starts with "host", but the next octet is "n", not "=", so it is skipped.
        if (*rest != '=') continue;  // a longer name that only starts with this one
        ++rest;
        while (blank(*rest)) ++rest;
        return const_cast<char*>(rest);
    }
    return nullptr;
}

// For a generic URL, scope holds the pair count. Both arrays grow to count + 2 slots: the new pair
// plus the NULL end. Answers: 1 on NULL arguments or failed allocation, 2 when the count and the
// arrays disagree.
extern "C" int url_add_atr_val(url_desc* desc, const char* name, const char* value) {
    if (!desc || !name || !value) return 1;
    const int count = desc->scope;
    if (count < 0 || (count > 0 && (!desc->attrs || !desc->extensions))) return 2;
    char* n = strdup(name);
    char* v = strdup(value);
    auto** names = static_cast<char**>(std::realloc(desc->attrs, (count + 2) * sizeof(char*)));
    // Each grown array is stored at once. The record keeps owning it even if the other realloc or
    // a strdup fails.
    if (names) desc->attrs = names;
    auto** values = static_cast<char**>(std::realloc(desc->extensions, (count + 2) * sizeof(char*)));
    if (values) desc->extensions = values;
    if (!n || !v || !names || !values) {
        std::free(n);
        std::free(v);
        // A realloc of a NULL array returns memory that is not initialised, so slot count is set
        // to NULL to end the list again.
        if (names) names[count] = nullptr;
        if (values) values[count] = nullptr;
        return 1;
    }
    names[count] = n;
    values[count] = v;
    names[count + 1] = values[count + 1] = nullptr;
    desc->scope = count + 1;
    return 0;
}

// LDAP lists are freed up to their NULL. Generic query arrays are freed by the scope count,
// because a value slot may be NULL mid-array.
extern "C" void free_urldesc(url_desc* desc) {
    if (!desc) return;
    const bool ldap = zelto::url::is_ldap_scheme(desc->scheme);
    // The credentials are wiped before their memory goes back.
    zelto::wipe_free(desc->user);
    zelto::wipe_free(desc->password);
    for (char* s : {desc->scheme, desc->host, desc->mech, desc->realm, desc->filter}) std::free(s);
    if (desc->dn && *desc->dn) std::free(desc->dn);
    if (ldap) {
        url_charray_free(desc->attrs);
        url_charray_free(desc->extensions);
    } else {
        // Query values may be NULL inside the array: free by the pair count.
        free_counted(desc->attrs, desc->scope);
        free_counted(desc->extensions, desc->scope);
    }
    std::free(desc);
}
