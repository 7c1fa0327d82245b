// The node-store conformance suite on the server node store, each store logged in to a test
// message server of its own and working in the receiving folder.
#include "exchange/server_store_fixture.h"
#include "support/archive/vnodes_conformance.h"

namespace {

using namespace zelto::test;

// A logged-in store with the server it talks to.
struct RemoteStore : ServerStoreTest {
    void TestBody() override {}
    using ServerStoreTest::in;
    using ServerStoreTest::server_;
    using ServerStoreTest::startServer;
    std::unique_ptr<TSVNodes> store;
};

std::shared_ptr<TVNodes> make_remote() {
    if (!ServerPki::get().error().empty()) return nullptr;
    auto holder = std::make_shared<RemoteStore>();
    holder->server_ = holder->startServer("127.0.0.1");
    if (!holder->server_) return nullptr;
    holder->store = holder->in("dwn");
    if (!holder->store->connected) return nullptr;
    return std::shared_ptr<TVNodes>(holder, holder->store.get());
}

VNodesStoreUnderTest remote() {
    VNodesStoreUnderTest s{"server", make_remote};
    s.local_connect = false;
    s.read_write = false;  // refused: the protocol moves a node one way only
    s.truncate_append = false;  // a write announces its size: the suite's appends do not
    s.write_open_sizes = false;
    s.read_past_end_fails = false;
    s.name_only_list = false;
    s.set_attr = false;
    s.wildcards = false;
    s.no_provider = false;  // the provider's last error, which the sessions may leave set
    return s;
}

INSTANTIATE_TEST_SUITE_P(Server, VNodesConformance, ::testing::Values(remote()), VNodesStoreName);

}  // namespace
