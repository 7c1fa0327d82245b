// The backup's name matcher against names another party chose: the same answers as the
// plain backtracking matcher it replaced, and work bounded by the name's length.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "carch_api.h"
#include "carch_composite.h"
#include "archive/format/archive_rw_fixture.h"
#include "support/env/in_child.h"

namespace zelto::test {
namespace {

// The matcher as it was, kept as the reference of its rules: it tries the rest of the
// pattern at every position after each '*', which is exponential in the number of '*'.
namespace reference {

const char* match_class(const char* p, char c, bool* member) {
    bool negated = false;
    if (*p == '!') {
        negated = true;
        ++p;
    }
    if (!*p || !std::strchr(p + 1, ']')) return nullptr;
    const signed char sc = static_cast<signed char>(c);
    bool found = false;
    bool first = true;
    while (first || *p != ']') {
        first = false;
        const signed char lo = static_cast<signed char>(p[0]);
        if (p[1] == '-' && p[2] != ']') {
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

int glob_test(const std::string& pattern, const std::string& name) {
    if (pattern == "*" || pattern == "*.*") return 1;
    return match(pattern.c_str(), name.c_str());
}

}  // namespace reference

int glob(const std::string& pattern, const std::string& name) {
    return GlobTest(const_cast<char*>(pattern.c_str()), const_cast<char*>(name.c_str()));
}

// Short random patterns and names over the characters that mean something to the matcher
// (classes, ranges, negation, '/', a byte above 0x7f) agree with the reference everywhere.
TEST(GlobTestProperty, AgreesWithTheBacktrackingMatcher) {
    const std::string patternChars = "ab/.*?[]!-\x90";
    const std::string nameChars = "ab/.]-![\x90";
    std::mt19937 rng(78);
    auto text = [&](const std::string& from, size_t maxLen) {
        std::string out(rng() % (maxLen + 1), ' ');
        for (char& ch : out) ch = from[rng() % from.size()];
        return out;
    };
    int matched = 0;
    for (int i = 0; i < 300000; ++i) {
        const std::string pattern = text(patternChars, 9);
        const std::string name = text(nameChars, 10);
        const int want = reference::glob_test(pattern, name);
        ASSERT_EQ(glob(pattern, name), want) << "pattern \"" << pattern << "\" name \"" << name << "\"";
        matched += want;
    }
    // The draw reaches both answers in fair numbers, so the agreement says something.
    EXPECT_GT(matched, 1000);
    EXPECT_LT(matched, 290000);
}

// A planted name of hundreds of underscores against patterns of five and six stars: the
// backtracking matcher took 25 s and over 300 s for one such name. Each answer stays the
// reference's rule (checked on short forms above); here the whole table must end well
// within a bound far above the sound figure (milliseconds), or the child is killed.
TEST(GlobTestProperty, LongPlantedNamesEndQuickly) {
    const char* patterns[] = {"*_*_*_*_*.log", "*_*_*_*_*_*.log", "*_*_*_*_*_*[!x].log", "*?_*?_*?_*?_*?_*"};
    const std::string got = in_child(
        [&] {
            std::string out;
            for (const char* pattern : patterns) {
                int hits = 0;
                for (size_t n = 200; n <= 400; ++n) {
                    std::string name(n, '_');
                    if (n % 50 == 0) name[n / 2] = '/';  // a planted path, across folders
                    hits += glob(pattern, name + ".lo");  // never a ".log"
                    hits += glob(pattern, name + ".log") << 1;
                }
                out += std::to_string(hits) + " ";
            }
            return out;
        },
        20000);
    // Only the ".log" names match, each counted twice; the last pattern matches all 402.
    EXPECT_EQ(got, "402 402 402 603 ");
}

// The backup of a tree into which another user planted such a file ends, and holds only the
// names that match.
TEST(GlobTestProperty, BackupWithAPlantedLongNameEnds) {
    ScratchDir dir;
    const std::string src = dir / "src";
    ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
    const std::string planted(200, '_');
    ASSERT_EQ(::mkdir((src + "/" + planted).c_str(), 0755), 0);
    writeFile(src + "/" + planted + "/" + std::string(196, '_') + ".lo", textBytes(10));
    writeFile(src + "/a_b_c_d_e_f.log", textBytes(10));
    writeFile(src + "/keep.txt", textBytes(10));
    for (const char* pattern : {"*_*_*_*_*.log", "*_*_*_*_*_*.log"}) {
        SCOPED_TRACE(pattern);
        const std::string arch = dir / "backup.tbz";
        const std::string got = in_child(
            [&] {
                return std::to_string(CreateCArchBackup(const_cast<char*>(src.c_str()),
                                                        const_cast<char*>(arch.c_str()), true,
                                                        const_cast<char*>(pattern)));
            },
            20000);
        ASSERT_EQ(got, "0");
        void* h = nullptr;
        int type = -1;
        ASSERT_EQ(CArchOpen(&h, &type, const_cast<char*>(arch.c_str())), 0);
        ArchListItem* items = nullptr;
        int n = 0;
        ASSERT_EQ(CArchListArchFile(h, &items, &n), 0);
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) names.emplace_back(items[i].name);
        CArchClose(h);
        EXPECT_EQ(names, std::vector<std::string>{"a_b_c_d_e_f.log"});
    }
}

}  // namespace
}  // namespace zelto::test
