// GlobTest: the name matcher of the backup. Its rules are not fnmatch's: '*' also runs
// across '/', "*.*" matches names without a dot, and a '[' without a later ']' is an
// ordinary character.
//
// Every pattern element other than '*' takes exactly one character of the name, so a match
// never needs to reconsider any '*' but the last one passed: when the rest fails, that '*'
// takes one character more and the rest is tried again from there. Each retry moves the
// name on by one, so the work is at most the name's length times the pattern's, whatever
// the name (another user's file in a backed-up tree) holds.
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

// The pattern element at p (anything but '*' or the pattern's end) against the name's
// character c (never the name's end): the position after the element when it accepts c,
// else nullptr.
const char* match_one(const char* p, char c) {
    if (*p == '?') return p + 1;
    if (*p == '[') {
        bool member = false;
        if (const char* after = match_class(p + 1, c, &member)) return member ? after : nullptr;
    }
    return *p == c ? p + 1 : nullptr;
}

int match(const char* p, const char* n) {
    const char* resumeP = nullptr;  // the pattern after the last '*' passed
    const char* resumeN = nullptr;  // where the name goes on when that '*' takes one more
    for (;;) {
        if (*p == '*') {
            while (*p == '*') ++p;
            resumeP = p;
            resumeN = n;
            continue;
        }
        if (*n) {
            if (const char* after = match_one(p, *n)) {
                p = after;
                ++n;
                continue;
            }
        } else if (!*p) {
            return 1;
        }
        if (!resumeP || !*resumeN) return 0;
        p = resumeP;
        n = ++resumeN;
    }
}

}  // namespace

extern "C" int GlobTest(char* pattern, char* name) {
    if (!pattern || !name) return 0;
    if (std::strcmp(pattern, "*") == 0 || std::strcmp(pattern, "*.*") == 0) return 1;
    return match(pattern, name);
}
