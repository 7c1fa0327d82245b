// The texts that trace lines show of a store host: the password masked, and the URL made of a
// host that carries one wiped before its memory is freed (address sanitizer builds; other
// builds skip the watch).
#include <gtest/gtest.h>

#include <string>

#include "archive/api/trace_mask.h"
#include "support/env/freed_copies.h"

namespace {

// Long enough to live on the heap in every copy.
const std::string kPassword = "Store-host-password-" + std::string(40, 'w') + "-end";

TEST(TraceMask, StoreHostWithAPasswordIsMaskedAndItsUrlWiped) {
    const std::string host = "ivan:" + kPassword + "@dir.example.kz";
#ifdef ZELTO_FREE_HOOKS
    zelto::test::FreedCopies watch(kPassword);
    ASSERT_TRUE(watch.ok());
#endif
    const std::string shown = zelto::masked_store_host(host.c_str(), 389);
#ifdef ZELTO_FREE_HOOKS
    EXPECT_EQ(watch.found(), 0);
#endif
    EXPECT_EQ(shown, "ivan:*@dir.example.kz");
}

}  // namespace
