#include "listing_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "exchange/server/listing_clocked.h"
#include "support/properties/listing_line_fuzz_properties.h"
#include "support/pki/pki_fixtures.h"
#include "vnode_codes.h"

namespace {

using zelto::listing::fields_to_time;
using zelto::listing::format_listing_line;
using zelto::listing::parse_listing_line;
using zelto::test::ParsedNode;

// Every test runs in one time zone with daylight saving, restored afterwards.
class ListingLine : public ::testing::Test {
protected:
    void SetUp() override {
        use_zone("Europe/Berlin");
        now_ = local(2026, 6, 15, 12, 0, 0);
    }
    void TearDown() override {
        if (had_zone_)
            setenv("TZ", old_zone_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void use_zone(const char* zone) {
        if (!saved_) {
            const char* old = std::getenv("TZ");
            had_zone_ = old != nullptr;
            if (old) old_zone_ = old;
            saved_ = true;
        }
        setenv("TZ", zone, 1);
        tzset();
    }

    static time_t local(int y, int mo, int d, int h, int mi, int s) {
        struct tm t {};
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = s;
        t.tm_isdst = -1;
        return mktime(&t);
    }
    static std::string text_of(long t, int frac = 0) {
        char out[19];
        return _timet2str(out, t, frac);
    }

    // 2026-06-15 12:00:00 local time.
    time_t now_ = 0;

private:
    bool saved_ = false;
    bool had_zone_ = false;
    std::string old_zone_;
};

VNode file_node(const char* name, uint64_t mode, time_t mtime, uint64_t nsec = 0) {
    VNode n{};
    n.name = const_cast<char*>(name);
    n.owner = const_cast<char*>("alice");
    n.group = const_cast<char*>("staff");
    n.mode = mode;
    n.nlink = 1;
    n.size = 1234;
    n.mtime = static_cast<uint64_t>(mtime);
    n.mtimeNsec = nsec;
    n.priority = 0;
    return n;
}

TEST_F(ListingLine, WritesTheTimeFieldByAge) {
    struct Case {
        int y, mo, d;
        const char* line;
    } cases[] = {
        // three days old: the time code of 14:05:09.1234
        {2026, 6, 12, "-rw-r-----   1 alice    staff        1234 Jun 12 ikZOe report.tbz"},
        // 100 days old: hour and minute
        {2026, 3, 7, "-rw-r-----   1 alice    staff        1234 Mar  7 14:05 report.tbz"},
        // 200 days old, and one day in the future: the year in five positions
        {2025, 11, 27, "-rw-r-----   1 alice    staff        1234 Nov 27  2025 report.tbz"},
        {2026, 6, 16, "-rw-r-----   1 alice    staff        1234 Jun 16  2026 report.tbz"},
    };
    for (const auto& c : cases) {
        VNode n = file_node("report.tbz", S_IFREG | 0640, local(c.y, c.mo, c.d, 14, 5, 9), 123400000);
        std::string line;
        ASSERT_TRUE(format_listing_line(n, 1, now_, line)) << c.line;
        EXPECT_EQ(line, c.line);
    }
}

TEST_F(ListingLine, TimeCodeKeepsTheTimeToATenThousandthOfASecond) {
    char code[6] = {};
    zelto::listing::encode_time_code(((14 * 60 + 5) * 60 + 9) * 10000 + 1234, code);
    EXPECT_STREQ(code, "ikZOe");

    // Through the exported functions with the real clock: three days ago at 14:05:09.1234.
    const time_t today = time(nullptr);
    struct tm t;
    localtime_r(&today, &t);
    const time_t when = local(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday - 3, 14, 5, 9);
    VNode n = file_node("report.tbz", S_IFREG | 0644, when, 123400000);
    char out[LISTING_LINE_SIZE] = "";
    VNode2Str(&n, out, 1);
    EXPECT_NE(std::strstr(out, " ikZOe report.tbz"), nullptr) << out;
    ParsedNode back;
    ASSERT_EQ(Str2VNode(out, &back.node), LISTING_OK);
    EXPECT_EQ(back.node.mtime, static_cast<uint64_t>(when));
    EXPECT_EQ(back.node.mtimeNsec, 123400000u);
    EXPECT_EQ(back.node.atime, back.node.mtime);
    EXPECT_EQ(back.node.ctime, back.node.mtime);
    EXPECT_EQ(back.node.atimeNsec, 0u);
}

TEST_F(ListingLine, RoundTripsTypeNameAndPriority) {
    struct Case {
        const char* name;
        uint64_t mode;
        long priority;
        int listing;
        const char* tail;  // end of the written line
        long read_priority;
    } cases[] = {
        {"docs", S_IFDIR | 0755, 0, 3, " docs/ *[3]", 3},
        {"docs", S_IFDIR | 0755, 2, 1, " docs/", 3},
        {"a b c", S_IFREG | 0600, 5, 3, " a b c *[5]", 5},
        {"msg *[2]", S_IFREG | 0600, 1, 3, " msg *[2] *[1]", 1},
        {"link", S_IFLNK | 0777, 4, 1, " link", 3},
        {"trailing ", S_IFREG | 0644, 3, 1, " trailing ", 3},
    };
    for (const auto& c : cases) {
        VNode n = file_node(c.name, c.mode, local(2026, 6, 14, 8, 0, 0));
        n.priority = c.priority;
        std::string line;
        ASSERT_TRUE(format_listing_line(n, c.listing, now_, line)) << c.name;
        ASSERT_GE(line.size(), std::strlen(c.tail));
        EXPECT_EQ(line.substr(line.size() - std::strlen(c.tail)), c.tail);
        ParsedNode back;
        ASSERT_EQ(parse_listing_line(line.c_str(), &back.node, now_), LISTING_OK) << line;
        EXPECT_STREQ(back.node.name, c.name);
        EXPECT_EQ(back.node.mode, c.mode) << line;
        EXPECT_EQ(back.node.priority, c.read_priority) << line;
        EXPECT_STREQ(back.node.owner, "alice");
        EXPECT_STREQ(back.node.group, "staff");
        EXPECT_EQ(back.node.nlink, 1u);
        EXPECT_EQ(back.node.size, 1234u);
        EXPECT_EQ(back.node.mtime, n.mtime);
        EXPECT_EQ(back.node.reserved, nullptr);
    }
}

TEST_F(ListingLine, NodesWithoutALineLeaveTheBufferAlone) {
    const std::string long_name(LISTING_LINE_MAX, 'n');
    struct Case {
        const char* what;
        VNode node;
    } cases[] = {
        {"character device", file_node("tty", S_IFCHR | 0600, now_)},
        {"fifo", file_node("pipe", S_IFIFO | 0600, now_)},
        {"empty name", file_node("", S_IFREG | 0600, now_)},
        {"line over the reader's limit", file_node(long_name.c_str(), S_IFREG | 0600, now_)},
        {"time without a date", file_node("x", S_IFREG | 0600, 0)},
    };
    cases[4].node.mtime = UINT64_MAX;
    for (auto& c : cases) {
        char out[LISTING_LINE_SIZE] = "unchanged";
        EXPECT_EQ(VNode2Str(&c.node, out, 3), out);
        EXPECT_STREQ(out, "unchanged") << c.what;
    }
}

TEST_F(ListingLine, WidensFieldsForLargeValuesAndFillsMissingOwners) {
    VNode n = file_node("big", S_IFREG | 0644, local(2026, 6, 14, 8, 0, 0));
    n.size = 5ull << 30;  // beyond 32 bits: written in full
    n.nlink = 1234;
    n.owner = nullptr;
    n.group = const_cast<char*>("a-very-long-group");
    std::string line;
    ASSERT_TRUE(format_listing_line(n, 1, now_, line));
    EXPECT_EQ(line, "-rw-r--r-- 1234 -        a-very-long-group 5368709120 Jun 14 AgoKR big");
    ParsedNode back;
    ASSERT_EQ(parse_listing_line(line.c_str(), &back.node, now_), LISTING_OK);
    EXPECT_EQ(back.node.size, 5ull << 30);
    EXPECT_EQ(back.node.nlink, 1234u);
    EXPECT_STREQ(back.node.owner, "-");
    EXPECT_STREQ(back.node.group, "a-very-long-group");
}

TEST_F(ListingLine, ReadsTypeAndPermissionLetters) {
    struct Case {
        const char* field;
        uint64_t mode;
    } cases[] = {
        {"drwxr-x---", S_IFDIR | 0750},
        {"lrwxrwxrwx", S_IFLNK | 0777},
        {"crw-------", S_IFREG | 0600},  // other types read as regular files
        {"-rwSr-xr-T", S_IFREG | 0654},  // only the letter of a position sets its bit
        {"-xwrxwrxwr", S_IFREG | 0222},
    };
    for (const auto& c : cases) {
        const std::string line = std::string(c.field) + "   1 alice    staff        1234 Jun 14 08:00 name-of-node";
        ParsedNode back;
        ASSERT_EQ(parse_listing_line(line.c_str(), &back.node, now_), LISTING_OK) << line;
        EXPECT_EQ(back.node.mode, c.mode) << c.field;
    }
}

TEST_F(ListingLine, RefusesMalformedLinesWithoutTouchingTheNode) {
    const std::string good = "-rw-r--r--   1 alice    staff        1234 Jun 14 08:00 report.tbz";
    ASSERT_EQ(good.size(), 65u);
    const std::string pad(LISTING_LINE_MAX - good.size(), 'x');
    struct Case {
        std::string line;
        int rc;
    } cases[] = {
        {good.substr(0, 55), LISTING_ERR_LENGTH},
        {"", LISTING_ERR_LENGTH},
        {good + pad + "x", LISTING_ERR_LENGTH},
        {good + pad, LISTING_OK},  // 511 characters
        {"-rw-r--r--   1 alice    staff        1234 Jun 14 08:00                 ", LISTING_ERR_FIELDS},
        {"-rw-r--r--   1 alice    staff        1234 Jun 14 08:00 /", LISTING_ERR_FIELDS},  // no name
        {"-rw-r--r--   1 alice    staff        1234 Jun 14 08:00  *[2]", LISTING_OK},
        {std::string(70, ' '), LISTING_ERR_FIELDS},
        {"-rw-r--r-   1 alice    staff        1234 Jun 14 08:00 report.tbzz", LISTING_ERR_TYPE},
        {" -rw-r--r--  1 alice    staff        1234 Jun 14 08:00 report.tbz", LISTING_ERR_TYPE},
        {"-rw-r--r--x  1 alice    staff        1234 Jun 14 08:00 report.tbz", LISTING_ERR_TYPE},
    };
    for (const auto& c : cases) {
        VNode node;
        std::memset(&node, 0x5A, sizeof node);
        const VNode before = node;
        const int rc = parse_listing_line(c.line.c_str(), &node, now_);
        EXPECT_EQ(rc, c.rc) << '"' << c.line << '"';
        if (rc == LISTING_OK) {
            std::free(node.name);
            std::free(node.owner);
            std::free(node.group);
        } else {
            EXPECT_EQ(std::memcmp(&before, &node, sizeof node), 0) << c.line;
        }
    }
    VNode node{};
    EXPECT_EQ(Str2VNode(nullptr, &node), LISTING_ERR_LENGTH);
    EXPECT_EQ(Str2VNode(good.c_str(), nullptr), LISTING_ERR_LENGTH);
}

TEST_F(ListingLine, CutsOnlyAValidPrioritySuffix) {
    struct Case {
        const char* name;
        int priority;
        const char* left;
    } cases[] = {
        {"report *[2]", 2, "report"},
        {"a *[5]", 5, "a"},
        {"report *[6]", 3, "report *[6]"},
        {"report *[0]", 3, "report *[0]"},
        {" *[2]", 3, " *[2]"},  // five characters: too short
        {"report*[2]", 3, "report*[2]"},
        {"report *[2] ", 3, "report *[2] "},
        {"", 3, ""},
    };
    for (const auto& c : cases) {
        char name[32];
        std::snprintf(name, sizeof name, "%s", c.name);
        EXPECT_EQ(lst_get_priority(name), c.priority) << c.name;
        EXPECT_STREQ(name, c.left);
    }
    EXPECT_EQ(lst_get_priority(nullptr), 3);
}

TEST_F(ListingLine, DatesWithoutAYearAreNeverInTheFuture) {
    struct Case {
        const char *month, *day, *time;
        time_t expected;
        int frac;
    } cases[] = {
        {"Jun", "20", "10:00", local(2025, 6, 20, 10, 0, 0), 0},  // later day: last year
        {"Jun", "15", "13:30", local(2026, 6, 15, 13, 30, 0), 0},  // today, later hour: stays
        {"Jan", "2", "10:00", local(2026, 1, 2, 10, 0, 0), 0},
        {"Dec", "24", "ikZOe", local(2025, 12, 24, 14, 5, 9), 1234},
        {"Jun", "14", "AAAAA", local(2026, 6, 14, 0, 0, 0), 0},    // code 0: midnight
        {"Jun", "14", "ik!Oe", local(2026, 6, 14, 12, 0, 0), 0},   // undecodable: time of now
        {"Jun", "14", "/////", local(2026, 6, 14, 12, 0, 0), 0},   // beyond a day
        {"Dec", "1", "2026", local(2026, 12, 1, 0, 0, 0), 0},      // an explicit year is kept
        {"Mar", "3", " 1999", local(2026, 3, 3, 12, 0, 0), 0},     // not a year: time of now
        {"Foo", "1", "2030", local(2030, 1, 1, 0, 0, 0), 0},       // unknown month: January
        {"Foo", "32", "08:15", local(2026, 6, 15, 8, 15, 0), 0},   // month and day of now
        {"Jun", "1", "24:61", local(2026, 6, 1, 12, 0, 0), 0},     // hour and minute of now
        {"Jun", "1", "2x:30", local(2026, 6, 1, 12, 30, 0), 0},
    };
    for (const auto& c : cases) {
        int frac = -1;
        const long t = fields_to_time(c.month, c.day, c.time, &frac, now_);
        EXPECT_EQ(text_of(t), text_of(c.expected)) << c.month << ' ' << c.day << ' ' << c.time;
        EXPECT_EQ(frac, c.frac) << c.time;
    }
}

TEST_F(ListingLine, InternalTimeTextRoundTripsAndRefusesOtherTexts) {
    const time_t t = local(2026, 6, 12, 14, 5, 9);
    char out[19];
    EXPECT_STREQ(_timet2str(out, t, 1234), "202606121405091234");
    int frac = -1;
    EXPECT_EQ(_str2timet(out, 0, &frac), t);
    EXPECT_EQ(frac, 1234);
    // The year moved back keeps the wall-clock time.
    EXPECT_EQ(_str2timet(out, -1, nullptr), local(2025, 6, 12, 14, 5, 9));

    EXPECT_STREQ(_timet2str(out, t, 10000), "");
    EXPECT_STREQ(_timet2str(out, t, -1), "");
    for (const char* bad : {"20260612140509123", "2026061214050912x4", "", "-02606121405091234"}) {
        frac = 7;
        EXPECT_EQ(_str2timet(bad, 0, &frac), -1) << bad;
        EXPECT_EQ(frac, 0);
    }
    EXPECT_EQ(_str2timet(nullptr, 0, nullptr), -1);
}

TEST_F(ListingLine, SettlesTimesInADaylightSavingChange) {
    // 02:30 does not exist on 2026-03-29 in Berlin: it is read one hour off the clock's jump,
    // never as a time of another day.
    const long gap = _str2timet("202603290230000000", 0, nullptr);
    EXPECT_EQ(gap % 3600, 1800);
    EXPECT_EQ(text_of(gap).substr(0, 8), "20260329");
    EXPECT_TRUE(text_of(gap) == "202603290130000000" || text_of(gap) == "202603290330000000") << text_of(gap);
    // A day out of range is normalised by the calendar and not shifted by an hour.
    EXPECT_EQ(_str2timet("202602311200000000", 0, nullptr), local(2026, 3, 3, 12, 0, 0));
}

// One clock reads all lines of a listing, converting each local day once: around the
// daylight-saving changes of 2026-03-29 (02:00 skipped) and 2025-10-26 (02:00 to 03:00 twice)
// every line still gets the time the calendar gives its fields one by one.
TEST_F(ListingLine, OneClockReadsAListingAsTheCalendarDoesAroundDaylightSavingChanges) {
    struct Time {
        int h, m, s, frac;
    };
    const Time times[] = {{0, 0, 0, 0},   {0, 30, 5, 17},  {1, 59, 59, 9999}, {2, 0, 0, 0},   {2, 30, 0, 1},
                          {2, 59, 59, 0}, {3, 0, 0, 0},    {3, 0, 1, 0},      {12, 0, 0, 0},  {23, 59, 59, 5}};
    struct Span {
        time_t now;
        int year, month, firstDay, lastDay;
        bool clockForm;  // "HH:MM" (more than seven days old) instead of the time code
    };
    const Span spans[] = {
        {local(2026, 4, 2, 12, 0, 0), 2026, 3, 26, 31, false},
        {local(2025, 10, 30, 12, 0, 0), 2025, 10, 24, 28, false},
        {now_, 2026, 3, 27, 30, true},
        // Later than today without a year: read as last year's October, its repeated hour too.
        {now_, 2025, 10, 25, 27, true},
    };
    int lines = 0;
    for (const Span& sp : spans) {
        zelto::listing::ListingClock clock(sp.now);
        for (int day = sp.firstDay; day <= sp.lastDay; ++day)
            for (const Time& t : times) {
                char when[8];
                if (sp.clockForm) {
                    std::snprintf(when, sizeof when, "%02d:%02d", t.h, t.m);
                } else {
                    zelto::listing::encode_time_code(
                        static_cast<uint32_t>((t.s + 60 * t.m + 3600 * t.h) * 10000 + t.frac), when);
                    when[5] = '\0';
                }
                char line[128];
                std::snprintf(line, sizeof line, "-rw-------   1 alice    staff          12 %s %2d %s m%d.cms",
                              zelto::listing::kMonthNames[sp.month - 1], day, when, lines);
                char text[19];
                std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%04d", sp.year, sp.month, day, t.h, t.m,
                              sp.clockForm ? 0 : t.s, sp.clockForm ? 0 : t.frac);
                int frac = -1;
                const long expected = _str2timet(text, 0, &frac);
                ParsedNode got;
                ASSERT_EQ(parse_listing_line(line, &got.node, clock), LISTING_OK) << line;
                const long read = static_cast<long>(got.node.mtime);
                // The hour the change skips or repeats has two readings an hour apart, and the
                // calendar's choice between them depends on its previous conversions: either
                // one is right. Every other time has exactly one.
                const bool changeHour = ((sp.month == 3 && day == 29) || (sp.month == 10 && day == 26)) && t.h == 2;
                if (changeHour)
                    EXPECT_TRUE(read == expected || std::labs(read - expected) == 3600) << line << " " << text;
                else
                    EXPECT_EQ(read, expected) << line << " " << text;
                EXPECT_EQ(got.node.mtimeNsec, static_cast<uint64_t>(frac) * 100000) << line;
                ++lines;
            }
    }
    // The calendar's own answers for times the changes leave alone, so that the reference is
    // not only the function the clock falls back to.
    zelto::listing::ListingClock clock(local(2026, 4, 2, 12, 0, 0));
    EXPECT_EQ(clock.seconds(2026, 3, 28, 23, 59, 59), local(2026, 3, 28, 23, 59, 59));
    EXPECT_EQ(clock.seconds(2026, 3, 29, 3, 0, 0), local(2026, 3, 29, 3, 0, 0));
    EXPECT_EQ(clock.seconds(2026, 3, 29, 3, 0, 0) - clock.seconds(2026, 3, 29, 1, 59, 59), 1);
    EXPECT_EQ(clock.seconds(2026, 3, 30, 12, 0, 0) - clock.seconds(2026, 3, 27, 12, 0, 0), 3 * 86400 - 3600);
    EXPECT_EQ(clock.seconds(2025, 10, 27, 12, 0, 0) - clock.seconds(2025, 10, 25, 12, 0, 0), 2 * 86400 + 3600);
    // A day the calendar normalises (the 31st of February) is not taken as that day.
    EXPECT_EQ(clock.seconds(2026, 2, 31, 12, 0, 0), local(2026, 3, 3, 12, 0, 0));
    EXPECT_EQ(clock.seconds(2026, 3, 3, 12, 0, 0), local(2026, 3, 3, 12, 0, 0));
}

// The fuzz target's properties hold in UTC, where every day has 86400 seconds.
TEST_F(ListingLine, ReplaysTheFuzzCorpus) {
    use_zone("UTC");
    const std::filesystem::path dir = std::filesystem::path(ZELTO_SOURCE_DIR) / "fuzz" / "corpus" / "listing_line";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const auto data = zelto::test::read_file(entry.path().string());
        EXPECT_TRUE(zelto::test::listing_line_properties(data.data(), data.size())) << entry.path();
        ++files;
    }
    EXPECT_GT(files, 0);
}

}  // namespace
