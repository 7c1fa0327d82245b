#include "foundation/files/random_name.h"

#include <limits.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace zelto {
namespace {

constexpr size_t kRandomLen = 12;
constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Counts the forks this process came out of since the library was loaded: a child starts
// with its parent's pools, which must never serve it.
std::atomic<unsigned> g_forks{0};
void count_fork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

// Random bytes from the kernel, drawn a pool at a time (one call serves many names) and drawn
// afresh in a child after a fork, so that no two processes take the same names; false when
// the kernel cannot give them now.
bool pooled_random(unsigned char* out, size_t n) {
    static const bool forksCounted = ::pthread_atfork(nullptr, nullptr, count_fork) == 0;
    if (!forksCounted) return getrandom(out, n, GRND_NONBLOCK) == static_cast<ssize_t>(n);
    thread_local unsigned char pool[kRandomLen * 32];
    thread_local size_t left = 0;
    thread_local unsigned filledAfter = 0;  // the forks counted when the pool was drawn
    const unsigned forks = g_forks.load(std::memory_order_relaxed);
    if (left < n || filledAfter != forks) {
        if (getrandom(pool, sizeof pool, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof pool)) return false;
        left = sizeof pool;
        filledAfter = forks;
    }
    left -= n;
    std::memcpy(out, pool + left, n);
    std::memset(pool + left, 0, n);  // each byte serves one name
    return true;
}

// Unpredictable where the kernel can say so; else distinct within the process and unlikely
// across processes. An exclusive creation makes a clash a retry, never a shared file.
void random_part(char* out) {
    unsigned char raw[kRandomLen];
    if (!pooled_random(raw, sizeof raw)) {
        static std::atomic<uint64_t> counter{0};
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        uint64_t x = (static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32)) +
                     counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
        for (unsigned char& b : raw) {  // splitmix64 steps
            x += 0x9E3779B97F4A7C15ull;
            uint64_t z = x;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            b = static_cast<unsigned char>(z ^ (z >> 31));
        }
    }
    for (size_t i = 0; i < kRandomLen; ++i) out[i] = kAlphabet[raw[i] % (sizeof kAlphabet - 1)];
}

// "." + the random part + the suffix, after the leaf (or its start).
size_t tail_len(const char* suffix) { return 1 + kRandomLen + std::strlen(suffix); }

}  // namespace

std::string random_name(const char* leaf, const char* suffix, bool hidden) {
    const size_t head = hidden ? 1 : 0;
    const size_t keep = std::min(std::strlen(leaf), size_t(NAME_MAX) - head - tail_len(suffix));
    std::string name(head, '.');
    name.append(leaf, keep).push_back('.');
    char rnd[kRandomLen];
    random_part(rnd);
    name.append(rnd, kRandomLen).append(suffix);
    return name;
}

bool is_random_name(const char* name, const char* suffix, bool hidden) {
    const size_t len = std::strlen(name), head = hidden ? 1 : 0, tail = tail_len(suffix);
    if (len < head + tail || (hidden && name[0] != '.')) return false;
    const char* t = name + len - tail;
    if (t[0] != '.' || std::strcmp(t + 1 + kRandomLen, suffix) != 0) return false;
    for (size_t i = 1; i <= kRandomLen; ++i)
        if (!std::strchr(kAlphabet, t[i])) return false;
    return true;
}

}  // namespace zelto
