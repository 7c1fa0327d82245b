// A thread that has begun running its function by the time the call returns. Tests fork
// children (support/env/ipc_isolation.h) right after starting an in-process peer; a fork while
// the peer's thread is still starting can copy an allocator lock that the new thread holds,
// and the child then hangs in its first allocation. Waiting for the thread to run closes that
// window.
#pragma once

#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace zelto::test {

template <class F>
std::thread started_thread(F&& body) {
    // The thread holds the promise too, so it may still be finishing set_value when the
    // wait below returns and this frame goes.
    auto running = std::make_shared<std::promise<void>>();
    std::future<void> ready = running->get_future();
    std::thread t([running, body = std::forward<F>(body)]() mutable {
        running->set_value();
        body();
    });
    ready.wait();
    return t;
}

}  // namespace zelto::test
