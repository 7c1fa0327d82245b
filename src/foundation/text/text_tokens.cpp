// Reentrant tokenizer and whitespace trimmer.
#include <cctype>
#include <cstring>

#include "textutil.h"

// A null str resumes from *save. The delimiter ending a token becomes NUL. Once no token is left,
// *save is set to null and every later call returns null.
extern "C" char* my_strtok(char* str, const char* delims, char** save) {
    if (!save) return nullptr;
    if (!delims) delims = "";
    char* p = str ? str : *save;
    if (!p) return nullptr;
    p += std::strspn(p, delims);
    if (!*p) {
        *save = nullptr;
        return nullptr;
    }
    char* end = p + std::strcspn(p, delims);
    if (*end) {
        *end = '\0';
        *save = end + 1;
    } else {
        *save = end;
    }
    return p;
}

// The result points past the leading spaces. Trailing spaces are cut by writing a NUL, so s itself
// is changed.
extern "C" char* trim(char* s) {
    if (!s) return s;
    while (*s && std::isspace(static_cast<unsigned char>(*s))) ++s;
    if (!*s) return s;
    char* last = s + std::strlen(s) - 1;
    while (last > s && std::isspace(static_cast<unsigned char>(*last))) --last;
    last[1] = '\0';
    return s;
}
