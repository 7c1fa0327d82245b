// Matching a DN against a DN pattern, value by value with a small glob.
#include <cstring>

#include "dn_info.h"
#include "foundation/dn/dn_record.h"

namespace {

using uchar = unsigned char;

// "[" opens a set only when a "]" follows somewhere; otherwise it is an ordinary character.
const char* set_end(const char* p) { return *p == '[' ? std::strchr(p + 1, ']') : nullptr; }

bool ordinary(const char* p) { return *p && *p != '?' && *p != '*' && !set_end(p); }

bool in_set(const char* first, const char* close, char c) {
    bool found = false;
    for (const char* q = first; q < close;) {
        if (q + 2 < close && q[1] == '-') {
            if (uchar(c) >= uchar(q[0]) && uchar(c) <= uchar(q[2])) found = true;
            q += 3;
        } else {
            if (c == *q) found = true;
            ++q;
        }
    }
    return found;
}

}  // namespace

extern "C" {

int dnXtest(const char* p, const char* s) {
    if (!p || !s) return 0;
    if (std::strcmp(p, "*") == 0) return 1;
    while (*p) {
        if (*p == '?') {
            if (!*s) return 0;
            ++p, ++s;
            continue;
        }
        if (*p == '*') {
            ++p;
            if (!*p) return 1;
            // No backtracking: the run ends at the first occurrence of the next ordinary
            // pattern character.
            if (ordinary(p))
                while (*s && *s != *p) ++s;
            continue;
        }
        if (const char* close = set_end(p)) {
            if (!*s) return 0;
            const char* first = p + 1;
            const bool negate = *first == '!' || *first == '^';
            if (negate) ++first;
            if (in_set(first, close, *s) == negate) return 0;
            ++s;
            p = close + 1;
            continue;
        }
        if (*s != *p) return 0;
        ++p, ++s;
    }
    return *s == '\0';
}

int dn2compare(const char* dn, const char* pattern, int mode) {
    if (mode < 0 || mode > 2 || !dn || !pattern) return 0;
    if (std::strcmp(pattern, "*") == 0) return 1;
    zelto::dn::DnRecord d, p;
    if (dn_info(dn, d.get()) != 0 || dn_info(pattern, p.get()) != 0) return 0;
    const int nd = d->count, np = p->count;
    if (mode == 0 && nd != np) return 0;
    if (mode == 1 && nd != np + 1) return 0;
    if (mode == 2 && nd < np) return 0;
    for (int i = 0; i < np; ++i) {
        if (d->type[i] != p->type[i]) return 0;
        if (!dnXtest(p->value[i], d->value[i])) return 0;
    }
    return 1;
}

}  // extern "C"
