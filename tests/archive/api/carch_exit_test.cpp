// A program that ends with archive handles still open: the provider contexts they hold are
// still alive when the process's static objects go, and the exit must stay clean.
#include <cstdlib>

#include "archive/api/carch_store_fixture.h"
#include "support/env/ipc_isolation.h"

namespace zelto::test {
namespace {

TEST_F(CArchCryptoTest, ProcessExitsCleanlyWithHandlesLeftOpen) {
    ZELTO_ISOLATED_IPC([&] {
        write(3, {kBobLdap});
        void* reader = open("bob", kBob);
        ASSERT_NE(reader, nullptr);
        expectEntries(reader);  // the session key imported, a hash made
        void* writer = nullptr;
        ASSERT_EQ(CArchCreate(&writer, 3, const_cast<char*>((dir_ / "open.tbz").c_str()), nullptr, 0), 0);
        useStores(writer);
        ASSERT_EQ(CArchInitCrypt(writer, const_cast<char*>("alice"), kAlice), 0);
        // The static objects' end, as a program that returns from main runs it.
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
    });
}

}  // namespace
}  // namespace zelto::test
