// The one writer of a local destination file: what it removes again is the empty file it made
// itself, and nothing another writer put under the name.
#include "exchange/copy/destination_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/env/folder_listing.h"
#include "support/env/scratch_dir.h"
#include "support/env/stepped_child.h"
#include "support/env/syscall_faults.h"

namespace zelto::test {
namespace {

// A copy refused before its first byte drops the file it made, stopped right before it acts on
// the name; another writer may rename its own file onto the name there (as mv does). Only the
// empty file made goes: the other file stays. The twin: alone, the name goes.
TEST(DestinationLock, DropsOnlyTheEmptyFileItMade) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "another file renamed onto the name" : "alone");
        ScratchDir dir;
        SteppedChild copy([&](StepGate& gate) {
            const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            exchange::DestinationLock lock;
            if (lock.take(folder.get(), "m.cms") != 0 || !lock.created()) return std::string("not taken");
            faults::hold_before_name_goes("m.cms", gate.descriptor(), gate.descriptor());
            lock.dropIfUnused();
            return std::string(lock.held() ? "held" : "dropped");
        });
        ASSERT_TRUE(copy.reached());
        if (replaced) {
            ASSERT_TRUE(put_over(dir.path(), "m.cms", "theirs"));
        }
        EXPECT_EQ(copy.result(), "dropped");
        EXPECT_EQ(folder_listing(dir.path()), replaced ? "m.cms:theirs" : "");
    }
}

}  // namespace
}  // namespace zelto::test
