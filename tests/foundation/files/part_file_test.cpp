// Files written aside: one hidden name per writer, publication of the writer's own file only,
// never replacing where it must not (also without an exclusive rename or hard links), and a
// sweep that removes only what killed writers left.
#include "foundation/files/part_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/files/fd_io.h"
#include "support/env/folder_listing.h"
#include "support/env/in_child.h"
#include "support/env/scratch_dir.h"
#include "support/env/stepped_child.h"
#include "support/env/syscall_faults.h"

namespace zelto::test {
namespace {

std::string text_of(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return f ? s.str() : "<none>";
}

class PartFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder.reset(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder.valid());
    }
    // The names in the folder (the scratch folder by default), sorted and joined by blanks.
    std::string names(const std::string& sub = "") const {
        std::vector<std::string> all;
        if (DIR* d = ::opendir((sub.empty() ? dir.path() : dir / sub).c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") all.push_back(e->d_name);
            ::closedir(d);
        }
        std::sort(all.begin(), all.end());
        std::string out;
        for (const auto& n : all) out += (out.empty() ? "" : " ") + n;
        return out;
    }
    // A part file for leaf holding text.
    void write(PartFile& p, const char* leaf, const std::string& text) {
        ASSERT_EQ(p.create(folder.get(), leaf, 0600), 0);
        ASSERT_TRUE(write_all(p.descriptor(), text.data(), text.size()));
    }
    // The name a child reports as it is killed: body calls die_naming(name) while whatever
    // it made is alive, or returns when it failed (then no name comes back).
    using DieNaming = std::function<void(const std::string&)>;
    static std::string name_left_by_killed_child(const std::function<void(const DieNaming&)>& body) {
        int report[2];
        if (::pipe(report) != 0) return "";
        const bool killed = killed_in_child([&] {
            body([&](const std::string& name) {
                (void)!::write(report[1], name.data(), name.size());
                raise(SIGKILL);
            });
            raise(SIGKILL);
        });
        ::close(report[1]);
        char buf[NAME_MAX + 1];
        const ssize_t n = ::read(report[0], buf, sizeof buf);
        ::close(report[0]);
        return killed && n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
    ScratchDir dir;
    UniqueFd folder;
};

TEST_F(PartFileTest, EachWriterHasAHiddenNameOfItsOwn) {
    PartFile a, b, longest;
    write(a, "msg.tbz", "a");
    write(b, "msg.tbz", "b");
    EXPECT_NE(a.name(), b.name());
    for (const auto* p : {&a, &b}) {
        EXPECT_EQ(p->name().rfind(".msg.tbz.", 0), 0u) << p->name();
        EXPECT_EQ(p->name().substr(p->name().size() - 6), ".zpart");
    }
    const std::string leaf(NAME_MAX, 'l');
    write(longest, leaf.c_str(), "l");  // one name component still
    EXPECT_LE(longest.name().size(), size_t(NAME_MAX));
    // A temporary is marked while it is one; the published file is not.
    struct stat st;
    ASSERT_EQ(::fstat(a.descriptor(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01600u);
    const int fd = ::dup(a.descriptor());
    ASSERT_EQ(a.replace(), 0);
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ::close(fd);
    EXPECT_EQ(text_of(dir / "msg.tbz"), "a");
}

TEST_F(PartFileTest, PublishesOnlyItsOwnFile) {
    PartFile p;
    write(p, "x", "mine");
    // Someone puts another file under the temporary name: it is neither published nor removed.
    std::ofstream(dir / "other") << "other";
    ASSERT_EQ(::rename((dir / "other").c_str(), (dir / p.name()).c_str()), 0);
    EXPECT_EQ(p.publishNew(), ESTALE);
    EXPECT_EQ(p.replace(), ESTALE);
    const std::string temp = p.name();
    p.discard();
    EXPECT_EQ(names(), temp);
    EXPECT_EQ(text_of(dir / temp), "other");
}

// Publication without replacing, where the file system has an exclusive rename and hard
// links, only hard links, or neither: the same outcome.
TEST_F(PartFileTest, PublishingNewNeverReplaces) {
    enum Fs { kBoth, kLinksOnly, kNeither };
    for (Fs fs : {kBoth, kLinksOnly, kNeither}) {
        const std::string sub = fs == kBoth ? "both" : fs == kLinksOnly ? "links-only" : "neither";
        SCOPED_TRACE(sub);
        ASSERT_EQ(::mkdirat(folder.get(), sub.c_str(), 0700), 0);
        const std::string facts = in_child([&] {
            if (fs != kBoth && !without_exclusive_rename_or_links(fs == kLinksOnly)) return std::string("unavailable");
            UniqueFd d(::openat(folder.get(), sub.c_str(), O_RDONLY | O_DIRECTORY));
            std::ofstream(dir / (sub + "/taken")) << "old";
            PartFile late, fresh;
            std::string s;
            if (late.create(d.get(), "taken", 0600) != 0 || fresh.create(d.get(), "free", 0600) != 0) return s;
            (void)!write_all(late.descriptor(), "new", 3);
            (void)!write_all(fresh.descriptor(), "new", 3);
            const int taken = late.publishNew();
            s += "taken=" + std::to_string(taken) + ":" + text_of(dir / (sub + "/taken"));
            late.discard();
            const int published = fresh.publishNew();
            s += " free=" + std::to_string(published) + ":" + text_of(dir / (sub + "/free"));
            s += " again=" + std::to_string(fresh.publishNew());  // published: nothing left to give
            return s;
        });
        if (facts == "unavailable") GTEST_SKIP() << "no seccomp filter can be installed here";
        EXPECT_EQ(facts, "taken=" + std::to_string(EEXIST) + ":old free=0:new again=" + std::to_string(EBADF));
        EXPECT_EQ(text_of(dir / (sub + "/taken")), "old");
        EXPECT_EQ(names(sub), "free taken");  // no temporary left
    }
}

// Without an exclusive rename or links, a publication claims the name with a placeholder; one
// that then fails (its temporary name was taken over by another file right before: ESTALE)
// removes that placeholder alone: a file another writer renamed onto the name right before the
// removal is not removed (it stays beside the name: no step could give the name back without
// replacing what may have it by then). The twin: alone, the placeholder goes.
TEST_F(PartFileTest, AFailedPublicationRemovesOnlyItsOwnPlaceholder) {
    for (const bool other : {false, true}) {
        const std::string sub = other ? "another file renamed onto the name" : "alone";
        SCOPED_TRACE(sub);
        ASSERT_EQ(::mkdirat(folder.get(), sub.c_str(), 0700), 0);
        SteppedChild writer([&](StepGate& gate) {
            if (!without_exclusive_rename_or_links()) return std::string("unavailable");
            const UniqueFd d(::openat(folder.get(), sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            PartFile p;
            if (p.create(d.get(), "x", 0600) != 0 || !write_all(p.descriptor(), "mine", 4)) return std::string("no file");
            faults::hold_before_rename_to("x", gate.descriptor(), gate.descriptor());
            faults::hold_before_name_goes("x", gate.descriptor(), gate.descriptor());
            return std::to_string(p.publishNew());
        });
        if (!writer.reached()) {
            if (writer.result() == "unavailable") GTEST_SKIP() << "no seccomp filter can be installed here";
            FAIL() << "the writer never tried its exclusive rename";
        }
        // The temporary name is taken over as the writer goes to publish.
        std::string temp;
        for (const auto& e : std::filesystem::directory_iterator(dir / sub))
            if (e.path().filename().string().rfind(".x.", 0) == 0) temp = e.path().filename();
        ASSERT_TRUE(put_over(dir / sub, temp, "taker"));
        writer.resume();
        ASSERT_TRUE(writer.reached()) << "the placeholder was not removed";
        if (other) {
            ASSERT_TRUE(put_over(dir / sub, "x", "theirs"));
        }
        EXPECT_EQ(writer.result(), std::to_string(ESTALE));
        EXPECT_EQ(folder_listing(dir / sub), other ? ".x.*.zpart:taker x.*.recovered:theirs" : ".x.*.zpart:taker");
    }
}

TEST_F(PartFileTest, SweepRemovesOnlyWhatKilledWritersLeft) {
    // A writer killed midway leaves its temporary behind.
    const std::string stale = name_left_by_killed_child([&](const DieNaming& die_naming) {
        PartFile p;
        if (p.create(folder.get(), "x", 0600) == 0) die_naming(p.name());
    });
    ASSERT_FALSE(stale.empty());

    PartFile live;  // a writer at work
    write(live, "x", "live");
    // Files someone named like temporaries: plain, and marked but with a second name.
    std::ofstream(dir / ".x.AbCdEf012345.zpart") << "named";
    std::ofstream(dir / ".y.AbCdEf012345.zpart") << "linked";
    ASSERT_EQ(::chmod((dir / ".y.AbCdEf012345.zpart").c_str(), 01600), 0);
    ASSERT_EQ(::link((dir / ".y.AbCdEf012345.zpart").c_str(), (dir / "y").c_str()), 0);

    const std::string before = names();
    EXPECT_NE(before.find(stale), std::string::npos);
    PartFile::sweep(folder.get());
    std::string expected = before;
    expected.erase(expected.find(stale + " "), stale.size() + 1);  // "y" sorts after it
    EXPECT_EQ(names(), expected);
    ASSERT_EQ(live.publishNew(), 0);
    EXPECT_EQ(text_of(dir / "x"), "live");
}

TEST_F(PartFileTest, PublishedFilesLoseTheirMarkTemporariesKeepItUntilThen) {
    PartFile p;
    write(p, "doc", "whole");
    p.finish(1000000, 1000000);
    struct stat st;
    ASSERT_EQ(::fstatat(folder.get(), p.name().c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(st.st_mode & 07777, 01600u);  // given its times, still a temporary
    EXPECT_EQ(st.st_mtime, 1000000);
    ASSERT_EQ(p.publishNew(), 0);
    ASSERT_EQ(::stat((dir / "doc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A file of no permission bits stays readable and writable by its owner until it has its
    // name (a sweep must open it), then takes its own bits.
    PartFile closed;
    ASSERT_EQ(closed.create(folder.get(), "closed", 0), 0);
    ASSERT_EQ(::fstat(closed.descriptor(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01600u);
    ASSERT_EQ(closed.publishNew(), 0);
    ASSERT_EQ(::stat((dir / "closed").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0u);
}

// Writers in processes forked from one thread, which drew names before, draw names of their
// own: the names drawn ahead stay the parent's.
TEST_F(PartFileTest, ProcessesForkedFromOneThreadDrawNamesOfTheirOwn) {
    PartFile before;
    write(before, "x", "parent");
    std::set<std::string> drawn;
    for (const char* sub : {"a", "b"}) {
        ASSERT_EQ(::mkdirat(folder.get(), sub, 0700), 0);
        drawn.insert(in_child([&] {
            UniqueFd d(::openat(folder.get(), sub, O_RDONLY | O_DIRECTORY));
            PartFile p;
            return p.create(d.get(), "x", 0600) == 0 ? p.name() : std::string("failed");
        }));
    }
    EXPECT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn.count("failed"), 0u);
}

// A work folder: removed with its contents by its maker, or by a sweep once its maker was
// killed; a live maker's folder and folders merely named like one stay.
TEST_F(PartFileTest, WorkFoldersGoWithTheirMakerOrTheNextSweep) {
    const std::string stale = name_left_by_killed_child([&](const DieNaming& die_naming) {
        PartFolder w;
        if (w.create(folder.get(), "restore") != 0) return;
        std::ofstream(dir / w.name() + "/inner") << "left";
        ::mkdir((dir / w.name() + "/sub").c_str(), 0500);  // a read-only folder inside
        die_naming(w.name());
    });
    ASSERT_FALSE(stale.empty());

    PartFolder live;
    ASSERT_EQ(live.create(folder.get(), "restore"), 0);
    std::ofstream(dir / live.name() + "/inner") << "live";
    ASSERT_EQ(::mkdir((dir / ".restore.AbCdEf012345.zpart").c_str(), 0700), 0);  // named like one, unmarked
    const std::string before = names();
    ASSERT_NE(before.find(stale), std::string::npos);
    PartFolder::sweep(folder.get());
    PartFile::sweep(folder.get());  // the file sweep takes no folder
    std::string expected = before;
    const size_t at = expected.find(stale);
    expected.erase(at ? at - 1 : at, stale.size() + 1);
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(text_of(dir / live.name() + "/inner"), "live");
    live.discard();
    EXPECT_EQ(names(), ".restore.AbCdEf012345.zpart");
}

}  // namespace
}  // namespace zelto::test
