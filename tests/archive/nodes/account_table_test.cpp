/*
 * These tests fill an account table through a walker that is called with a visitor and calls it
 * once per id and name. The table walks twice, first to count and then to fill. It keeps the first
 * name seen for each id and cuts names at kNameMax. If the entries grow between the walks, it
 * takes at most kGrowth more. walk_users and walk_groups read the system's databases.
 */
#include "archive/nodes/account_table.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

namespace zelto {
namespace {

TEST(AccountTable, FirstEntryOfAnIdAndCutNames) {
    const std::string longName(300, 'n');
    AccountTable t;
    t.load([&](const AccountTable::Visitor& visit) {
        visit(7, "seven");
        visit(8, longName.c_str());
        visit(7, "again");  // a second entry of id 7 is not the one found
    });
    EXPECT_EQ(t.size(), 3u);
    EXPECT_STREQ(t.find(7), "seven");
    EXPECT_EQ(std::string(t.find(8)), longName.substr(0, AccountTable::kNameMax));
    EXPECT_EQ(t.find(9), nullptr);
    t.clear();
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.find(7), nullptr);
}

TEST(AccountTable, DatabaseGrowingBetweenTheWalksIsCut) {
    int walks = 0;
    AccountTable t;
    t.load([&](const AccountTable::Visitor& visit) {
        // 10 entries when counted, 10 + 1000 when read.
        const int n = walks++ == 0 ? 10 : 1010;
        for (int i = 0; i < n; ++i) visit(static_cast<uint32_t>(i), ("u" + std::to_string(i)).c_str());
    });
    EXPECT_EQ(walks, 2);
    // The second walk offers 1010 entries, but only 10 + kGrowth are kept. Ids 0 to 137 are found
    // and 138 is not, which is 138 entries, so kGrowth is 128.
    EXPECT_EQ(t.size(), 10u + AccountTable::kGrowth);
    EXPECT_STREQ(t.find(137), "u137");
    EXPECT_EQ(t.find(138), nullptr);
}

TEST(AccountTable, SystemUsersIncludeTheCurrentUser) {
    AccountTable t;
    t.load(AccountTable::walk_users);
    const struct passwd* pw = getpwuid(geteuid());
    // Without a database entry for the current user there is nothing to look for, so the test is
    // skipped.
    if (!pw) GTEST_SKIP() << "current user has no database entry";
    ASSERT_NE(t.find(pw->pw_uid), nullptr);
    AccountTable g;
    g.load(AccountTable::walk_groups);
    EXPECT_GT(g.size(), 0u);
}

}  // namespace
}  // namespace zelto
