// The local store's single-name deletes stay below the root: no ".." or absolute name, and
// no link on the way followed, whatever the name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "fvnodes.h"
#include "vnode_codes.h"
#include "support/env/folder_listing.h"
#include "support/env/scratch_dir.h"
#include "support/env/stepped_child.h"
#include "support/env/syscall_faults.h"

namespace zelto::test {
namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(SingleNameDelete, NeverLeavesTheRoot) {
    ScratchDir d;
    const std::string root = d / "root", out = d / "out";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0700), 0);
    std::ofstream(out + "/keep") << "k";
    std::ofstream(root + "/sub/f") << "f";
    ASSERT_EQ(::symlink("../out", (root + "/link").c_str()), 0);
    TFVNodes s;
    std::string r = root;
    ASSERT_EQ(s.Connect(&r[0]), 0);

    using Delete = int (TFVNodes::*)(char*);
    for (Delete del : {&TFVNodes::DelNodeSimple, &TFVNodes::DelNodeExact}) {
        const struct {
            std::string name;
            int rc;
        } cases[] = {
            {"../out/keep", VN_ERR_NAME},
            {"sub/../../out/keep", VN_ERR_NAME},
            {out + "/keep", VN_ERR_NAME},
            {"link/keep", VN_ERR_ACCESS},  // the link is not followed
        };
        for (auto k : cases) EXPECT_EQ((s.*del)(&k.name[0]), k.rc) << k.name;
        EXPECT_TRUE(exists(out + "/keep"));
    }
    // Twins: a file in a real folder, then that folder, now empty.
    std::string f = "sub/f", sub = "sub";
    EXPECT_EQ(s.DelNodeExact(&f[0]), 0);
    EXPECT_FALSE(exists(root + "/sub/f"));
    EXPECT_EQ(s.DelNodeExact(&sub[0]), VN_ERR_ACCESS);  // never a folder
    EXPECT_EQ(s.DelNodeSimple(&sub[0]), 0);
    EXPECT_FALSE(exists(root + "/sub"));
}

// A delete by exact name is judged on the very file it removes: a link put under the name
// right before the removal (renamed there, as mv does) stays, and the delete fails. The twin:
// the regular file alone goes.
TEST(SingleNameDelete, RemovesARegularFileOnlyWhateverIsPutThereMeanwhile) {
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "a link renamed onto the name" : "alone");
        ScratchDir d;
        const std::string root = d / "root";
        ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
        std::ofstream(root + "/f") << "f";
        SteppedChild del([&](StepGate& gate) {
            TFVNodes s;
            std::string r = root, name = "f";
            if (s.Connect(&r[0]) != 0) return std::string("no store");
            faults::hold_before_name_goes("f", gate.descriptor(), gate.descriptor());
            return std::to_string(s.DelNodeExact(&name[0]));
        });
        ASSERT_TRUE(del.reached());
        if (swapped) {
            ASSERT_EQ(::symlink("elsewhere", (d / "link").c_str()), 0);
            ASSERT_EQ(::rename((d / "link").c_str(), (root + "/f").c_str()), 0);
        }
        EXPECT_EQ(del.result(), std::to_string(swapped ? VN_ERR_ACCESS : 0));
        EXPECT_EQ(folder_listing(root), swapped ? "f->elsewhere" : "");
    }
}

}  // namespace
}  // namespace zelto::test
