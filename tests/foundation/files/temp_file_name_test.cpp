// Temporary names stay one hidden file-name component, and publication never replaces.
#include "foundation/files/temp_file_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "support/env/scratch_dir.h"

namespace zelto::test {
namespace {

TEST(TempFileName, HiddenAndOneComponentForEveryLeaf) {
    EXPECT_EQ(temp_file_name("msg.tbz"), ".msg.tbz.zpart");
    const std::string a(NAME_MAX, 'a'), b = std::string(NAME_MAX - 1, 'a') + "b";
    const std::string ta = temp_file_name(a.c_str()), tb = temp_file_name(b.c_str());
    EXPECT_LE(ta.size(), size_t(NAME_MAX));
    EXPECT_EQ(ta.front(), '.');
    EXPECT_EQ(ta.substr(ta.size() - 6), ".zpart");
    EXPECT_NE(ta, tb);  // long names with one start stay apart

    // Such a name can be made on the disk.
    ScratchDir dir;
    const int fd = ::open((dir / ta).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
    EXPECT_GE(fd, 0) << errno;
    if (fd >= 0) ::close(fd);
}

TEST(TempFileName, PublishingNeverReplaces) {
    ScratchDir dir;
    std::ofstream(dir / ".x.zpart") << "new";
    std::ofstream(dir / "taken") << "old";
    const int d = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(d, 0);
    EXPECT_EQ(publish_new(d, ".x.zpart", "taken"), EEXIST);
    EXPECT_EQ(::access((dir / ".x.zpart").c_str(), F_OK), 0);  // left for the caller to remove
    EXPECT_EQ(publish_new(d, ".x.zpart", "free"), 0);
    EXPECT_NE(::access((dir / ".x.zpart").c_str(), F_OK), 0);
    std::string got;
    std::ifstream(dir / "free") >> got;
    EXPECT_EQ(got, "new");
    std::ifstream(dir / "taken") >> got;
    EXPECT_EQ(got, "old");
    ::close(d);
}

}  // namespace
}  // namespace zelto::test
