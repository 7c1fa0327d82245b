// The store time-out last given through the archive API, kept for the whole process.
#include "archive/api/store_timeout.h"

#include <atomic>

namespace zelto::archive {
namespace {

std::atomic<int> lastStoreTimeout{0};

}  // namespace

void note_store_timeout(int seconds) {
    if (seconds > 0) lastStoreTimeout.store(seconds, std::memory_order_relaxed);
}

int store_timeout() { return lastStoreTimeout.load(std::memory_order_relaxed); }

}  // namespace zelto::archive
