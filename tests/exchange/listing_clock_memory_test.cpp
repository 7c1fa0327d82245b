// A listing's clock without memory for its table of days converts every time by itself: the
// lines are read as with the table, and no allocation failure leaves the listing functions as
// an exception. This file replaces the array forms of operator new and delete of the whole
// exchange test program by ones that can be made to fail on one thread; otherwise they are
// the scalar forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "exchange/server/listing_clocked.h"
#include "listing_line.h"
#include "support/properties/listing_line_fuzz_properties.h"

namespace {
thread_local bool tl_fail_arrays = false;
}  // namespace

void* operator new[](std::size_t n) {
    if (tl_fail_arrays) throw std::bad_alloc();
    return ::operator new(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return tl_fail_arrays ? nullptr : ::operator new(n, std::nothrow);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

namespace {

using zelto::listing::ListingClock;
using zelto::listing::parse_listing_line;
using zelto::test::ParsedNode;

// Array allocations of this thread fail while it lives.
struct FailingArrays {
    FailingArrays() { tl_fail_arrays = true; }
    ~FailingArrays() { tl_fail_arrays = false; }
};

TEST(ListingClockMemory, ListingIsReadWithoutTheTableOfDays) {
    const time_t now = 1781524800;  // 2026-06-15 in every zone
    // Lines of several days and every time form: the time code (last seven days), hours and
    // minutes, a year, and a date later than today read as last year's.
    std::vector<std::string> lines;
    for (const char* when : {"Jun 15 AAAAA", "Jun 14 /////", "Jun 12 AqBCD", "May  2 10:31", "Apr 30 23:59",
                             "Jan  3  2024", "Dec 31 08:00", "Jun 14 AAAAA"}) {
        char line[128];
        std::snprintf(line, sizeof line, "-rw-------   1 alice    staff          12 %s m%zu.cms", when,
                      lines.size());
        lines.push_back(line);
    }
    ListingClock withTable(now);
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        ParsedNode expected;
        ASSERT_EQ(parse_listing_line(line.c_str(), &expected.node, withTable), LISTING_OK);
        ParsedNode listed, single, exported;
        {
            FailingArrays noArrays;
            ListingClock clock(now);
            EXPECT_EQ(parse_listing_line(line.c_str(), &listed.node, clock), LISTING_OK);
            EXPECT_EQ(parse_listing_line(line.c_str(), &single.node, now), LISTING_OK);
            EXPECT_EQ(Str2VNode(line.c_str(), &exported.node), LISTING_OK);
        }
        EXPECT_EQ(listed.node.mtime, expected.node.mtime);
        EXPECT_EQ(listed.node.mtimeNsec, expected.node.mtimeNsec);
        EXPECT_EQ(single.node.mtime, expected.node.mtime);
        ASSERT_NE(exported.node.name, nullptr);
        EXPECT_STREQ(exported.node.name, expected.node.name);
    }
}

}  // namespace
