#include "time_text.h"

#include "support/env/zone_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

using zelto::test::ZoneGuard;

std::string fmt(time_t t, const char* format, bool utc) {
    struct tm tm;
    if (utc)
        gmtime_r(&t, &tm);
    else
        localtime_r(&t, &tm);
    char buf[64];
    strftime(buf, sizeof buf, format, &tm);
    return buf;
}

long offset(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    return tm.tm_gmtoff;
}

// Moments on both sides of daylight-saving changes (2024-03-31 and 2024-10-27 in Europe),
// of the 2024-03-01 change in Kazakhstan, and spread over the years the two-digit form covers.
std::vector<time_t> sample_moments() {
    std::vector<time_t> v = {
        1711846800 - 86400, 1711846800 - 4 * 3600, 1711846800 + 4 * 3600, 1711846800 + 86400,  // 2024-03-31 01:00Z
        1729990800 - 86400, 1729990800 - 5 * 3600, 1729990800 + 4 * 3600, 1729990800 + 86400,  // 2024-10-27 01:00Z
        1709229600 - 86400, 1709229600 + 86400,                                                // 2024-02-29 18:00Z
        951782400,                                                                             // 2000-02-29
        0 + 86400 * 366,
    };
    std::mt19937 rng(42);
    for (int i = 0; i < 200; ++i) v.push_back(static_cast<time_t>(315532800 + rng() % 1800000000u));  // 1980-2037
    return v;
}

class TimeZones : public ::testing::TestWithParam<const char*> {};

TEST_P(TimeZones, AgreeWithTheCLibrary) {
    ZoneGuard zone(GetParam());
    for (time_t t : sample_moments()) {
        SCOPED_TRACE(t);
        char b15[16], b13[14];
        EXPECT_EQ(timet2str(b15, t), fmt(t, "%Y%m%d%H%M%SZ", false));
        EXPECT_EQ(gm2str(b15, t), fmt(t, "%Y%m%d%H%M%SZ", true));
        EXPECT_EQ(timet2utc(b13, t), fmt(t, "%y%m%d%H%M%SZ", false));
        EXPECT_EQ(gm2utc(b13, t), fmt(t, "%y%m%d%H%M%SZ", true));

        // Local texts of every layout read back to the same moment.
        EXPECT_EQ(str2timet(fmt(t, "%Y%m%d%H%M%SZ", false).c_str()), t);
        EXPECT_EQ(str2timet(fmt(t, "%y%m%d%H%M%SZ", false).c_str()), t);
        EXPECT_EQ(str2timet(fmt(t, "%Y%m%d%H%M%S", false).c_str()), t);
        EXPECT_EQ(str2timet(fmt(t, "%y%m%d%H%M%S", false).c_str()), t);
        EXPECT_EQ(str2timet(fmt(t, "%Y-%m-%d %H:%M:%S", false).c_str()), t);

        // lt2gm: the UTC clock of t read as a local clock, as the C library's mktime reads it.
        struct tm u;
        gmtime_r(&t, &u);
        u.tm_isdst = -1;
        const time_t shifted = mktime(&u);
        EXPECT_EQ(lt2gm(t), shifted);
        EXPECT_EQ(fmt(lt2gm(t), "%Y%m%d%H%M%S", false), fmt(t, "%Y%m%d%H%M%S", true));

        char out[16];
        EXPECT_EQ(local2gm(fmt(t, "%Y%m%d%H%M%SZ", false).c_str(), out), fmt(t, "%Y%m%d%H%M%SZ", true));
        // gm2local takes the local offset at a moment up to two offsets away from t, so it is
        // exact where the offset does not change within a day of t.
        if (offset(t - 86400) == offset(t) && offset(t + 86400) == offset(t)) {
            EXPECT_EQ(gm2local(fmt(t, "%Y%m%d%H%M%SZ", true).c_str(), out), fmt(t, "%Y%m%d%H%M%SZ", false));
        }

        // The zone-free conversion is timegm.
        gmtime_r(&t, &u);
        EXPECT_EQ(tm_to_timet(&u), timegm(&u));
    }
}

TEST_P(TimeZones, DayNumbers) {
    ZoneGuard zone(GetParam());
    EXPECT_EQ(date2day("20240301") - date2day("20240228"), 2);  // leap day between
    EXPECT_EQ(date2day("20230301") - date2day("20230228"), 1);
    EXPECT_EQ(date2day("20241028") - date2day("20241027"), 1);
    EXPECT_EQ(date2day("2024030"), 0);
    EXPECT_EQ(date2day("2024o301"), 0);
    EXPECT_EQ(date2day(""), 0);
    // A day number names the local day that contains its midnight in UTC.
    char out[9];
    EXPECT_EQ(day2date(19783, out), fmt(static_cast<time_t>(19783) * 86400, "%Y%m%d", false));
    EXPECT_EQ(day2date(0, out), fmt(time(nullptr), "%Y%m%d", false));
}

INSTANTIATE_TEST_SUITE_P(Zones, TimeZones, ::testing::Values("UTC", "Asia/Almaty", "Europe/Berlin"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             std::string n = i.param;
                             for (auto& c : n)
                                 if (c == '/') c = '_';
                             return n;
                         });

TEST(TimeText, UtcDayNumbers) {
    ZoneGuard zone("UTC");
    EXPECT_EQ(date2day("19700101"), 1);
    EXPECT_EQ(date2day("20240301"), 19783 + 1);
}

TEST(TimeText, Iso3307Layouts) {
    struct tm t;
    const struct {
        const char* text;
        int year, mon, day, hour, min, sec;
    } cases[] = {
        {"490102030405Z", 2049, 0, 2, 3, 4, 5},
        {"500102030405Z", 1950, 0, 2, 3, 4, 5},
        {"991231235959", 1999, 11, 31, 23, 59, 59},
        {"20240229120000Z", 2024, 1, 29, 12, 0, 0},
        {"20240229120000", 2024, 1, 29, 12, 0, 0},
        {"2024- 2-29  7:05:09", 2024, 1, 29, 7, 5, 9},
    };
    for (const auto& c : cases) {
        std::memset(&t, 0x55, sizeof t);
        ASSERT_EQ(iso3307_to_tm(c.text, &t), &t) << c.text;
        EXPECT_EQ(t.tm_year + 1900, c.year) << c.text;
        EXPECT_EQ(t.tm_mon, c.mon) << c.text;
        EXPECT_EQ(t.tm_mday, c.day) << c.text;
        EXPECT_EQ(t.tm_hour, c.hour) << c.text;
        EXPECT_EQ(t.tm_min, c.min) << c.text;
        EXPECT_EQ(t.tm_sec, c.sec) << c.text;
        EXPECT_EQ(t.tm_isdst, 0);
        EXPECT_EQ(t.tm_wday, 0);  // zero-filled first
    }
    for (const char* bad : {"", "2024", "2024022912000000", "20240229120000Zx", "2024-02-29 12:00:00Z"}) {
        std::memset(&t, 0x55, sizeof t);
        EXPECT_EQ(iso3307_to_tm(bad, &t), nullptr) << bad;
        EXPECT_EQ(t.tm_year, 0);
    }
    EXPECT_EQ(iso3307_to_tm(nullptr, &t), nullptr);
}

TEST(TimeText, SameMomentInEveryLayout) {
    ZoneGuard zone("Europe/Berlin");
    const time_t a = str2timet("20240715103000Z");
    EXPECT_EQ(str2timet("240715103000Z"), a);
    EXPECT_EQ(str2timet("2024-07-15 10:30:00"), a);
    EXPECT_EQ(time_delta("20240715103000Z", "240715103000Z"), 0);
    EXPECT_EQ(time_delta("20240715103000Z", "20240715103100Z"), 60);
    EXPECT_EQ(time_delta("20240715103100Z", "20240715103000Z"), 0);
    EXPECT_EQ(time_delta("20231231235959Z", "20240101000001Z"), 2);
    EXPECT_EQ(time_delta("20240228000000Z", "20240301000000Z"), 2 * 86400);
    EXPECT_EQ(time_delta(nullptr, "20240101000000Z"), 0);
    EXPECT_EQ(time_delta("2024", "20240101000000Z"), 0);
}

TEST(TimeText, LeapYearsAndZoneFreeSeconds) {
    const struct { int year, leap; } years[] = {{1900, 0}, {2000, 1}, {2023, 0}, {2024, 1}, {2100, 0}, {2400, 1}};
    for (const auto& y : years) EXPECT_EQ(is_odd_year(y.year), y.leap) << y.year;
    EXPECT_EQ(tm_to_timet(nullptr), 0);
    // A month of 0 in the text ("...00...") must not read outside the month table.
    struct tm t;
    ASSERT_NE(iso3307_to_tm("20240015000000Z", &t), nullptr);
    EXPECT_EQ(tm_to_timet(&t), timegm(&t));
}

}  // namespace
