// A name taken back after a failed flush is taken only from the writer's own file: another
// writer's file renamed onto the name between the look and the act keeps the name (or, where
// it cannot be given back without replacing, stays beside it), and what is held aside when a
// process is killed is never swept as a temporary.
#include "foundation/files/folder_flush.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "foundation/files/part_file.h"
#include "support/env/folder_listing.h"
#include "support/env/in_child.h"
#include "support/env/scratch_dir.h"
#include "support/env/stepped_child.h"
#include "support/env/syscall_faults.h"

namespace zelto::test {
namespace {

// The writer made "doc" (holding "mine") and takes the name back, stopped right before it acts
// on the name; another writer may rename its file onto the name there, and again right before
// the name is given back, or the writer may be killed there.
TEST(TakeBackName, TakesTheNameOnlyFromTheFileItMade) {
    enum class Fs { kBoth, kLinksOnly, kNeither };
    enum class Other { kNone, kAtTheTake, kAndAtTheGiveBack, kKilledWhileAside };
    const struct Case {
        const char* what;
        Fs fs;
        Other other;
        const char* left;
    } cases[] = {
        {"alone", Fs::kBoth, Other::kNone, ""},
        {"alone, no exclusive rename nor links", Fs::kNeither, Other::kNone, ""},
        {"another file renamed onto the name", Fs::kBoth, Other::kAtTheTake, "doc:theirs"},
        {"the same without an exclusive rename", Fs::kLinksOnly, Other::kAtTheTake, "doc:theirs"},
        // No step could give the name back without replacing what may have it by then.
        {"the same without an exclusive rename or links", Fs::kNeither, Other::kAtTheTake,
         "doc.*.recovered:theirs"},
        {"the name taken again before it is given back", Fs::kBoth, Other::kAndAtTheGiveBack,
         "doc.*.recovered:theirs doc:newest"},
        {"killed while the other file is aside", Fs::kBoth, Other::kKilledWhileAside, ".doc.*.zaside:theirs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const bool twoStops = c.other == Other::kAndAtTheGiveBack || c.other == Other::kKilledWhileAside;
        SteppedChild writer([&](StepGate& gate) {
            if (c.fs != Fs::kBoth && !without_exclusive_rename_or_links(c.fs == Fs::kLinksOnly))
                return std::string("unavailable");
            const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const UniqueFd mine(::openat(folder.get(), "doc", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (!mine.valid() || ::write(mine.get(), "mine", 4) != 4) return std::string("not made");
            faults::hold_before_name_goes("doc", gate.descriptor(), gate.descriptor());
            if (twoStops) faults::hold_before_rename_to("doc", gate.descriptor(), gate.descriptor());
            take_back_name(folder.get(), "doc", mine.get());
            return std::string("done");
        });
        if (!writer.reached()) {
            const std::string why = writer.result();
            if (why == "unavailable") {
                std::printf("skipped: %s (no seccomp filter can be installed here)\n", c.what);
                continue;
            }
            FAIL() << "the writer never reached the take: " << why;
        }
        if (c.other != Other::kNone) {
            ASSERT_TRUE(put_over(dir.path(), "doc", "theirs"));
        }
        if (twoStops) {
            writer.resume();
            ASSERT_TRUE(writer.reached()) << "the name was not given back";
            if (c.other == Other::kAndAtTheGiveBack) {
                ASSERT_TRUE(put_over(dir.path(), "doc", "newest"));
            }
            if (c.other == Other::kKilledWhileAside) {
                writer.kill();
                // The next writers' sweeps take no file held aside.
                const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                PartFile::sweep(folder.get());
                PartFolder::sweep(folder.get());
            }
        }
        EXPECT_EQ(writer.result(), c.other == Other::kKilledWhileAside ? "died" : "done");
        EXPECT_EQ(folder_listing(dir.path()), c.left);
    }
}

}  // namespace
}  // namespace zelto::test
