// GlobTest: the name matcher of the backup. Its rules are not fnmatch's: '*' also runs
// across '/', "*.*" matches names without a dot, and a '[' without a later ']' is an
// ordinary character.
#include <cstring>

#include "carch_composite.h"

namespace {

// A character class starting after its '[' at p (the '!' not yet skipped), tested against c.
// Returns the position after the class, or nullptr when the text is no class (no ']' after
// the first member). *member receives whether c is accepted.
const char* match_class(const char* p, char c, bool* member) {
    bool negated = false;
    if (*p == '!') {
        negated = true;
        ++p;
    }
    // The first member never closes the class, so "[]]" is the class of ']'.
    if (!*p || !std::strchr(p + 1, ']')) return nullptr;
    const signed char sc = static_cast<signed char>(c);
    bool found = false;
    bool first = true;
    while (first || *p != ']') {
        first = false;
        const signed char lo = static_cast<signed char>(p[0]);
        if (p[1] == '-' && p[2] != ']') {  // p[2] is never the end: a ']' follows
            const signed char hi = static_cast<signed char>(p[2]);
            found = found || (lo <= sc && sc <= hi);
            p += 3;
        } else {
            found = found || lo == sc;
            ++p;
        }
    }
    *member = found != negated;
    return p + 1;
}

int match(const char* p, const char* n) {
    for (;;) {
        const char c = *p;
        if (!c) return *n == 0;
        if (c == '?') {
            if (!*n) return 0;
            ++p;
            ++n;
            continue;
        }
        if (c == '*') {
            ++p;
            // A literal next: the run can only end where that character stands.
            if (*p && *p != '?' && *p != '*' && *p != '[') {
                n = std::strchr(n, *p);
                if (!n) return 0;
            }
            for (;; ++n) {
                if (match(p, n)) return 1;
                if (!*n) return 0;
            }
        }
        if (c == '[') {
            bool member = false;
            if (const char* after = match_class(p + 1, *n, &member)) {
                if (!*n || !member) return 0;
                p = after;
                ++n;
                continue;
            }
        }
        if (c != *n) return 0;
        ++p;
        ++n;
    }
}

}  // namespace

extern "C" int GlobTest(char* pattern, char* name) {
    if (!pattern || !name) return 0;
    if (std::strcmp(pattern, "*") == 0 || std::strcmp(pattern, "*.*") == 0) return 1;
    return match(pattern, name);
}
