// Resource figures of a benchmark row, for rows that run the library in this process and
// anchors that run a tool as a child: the process's peak memory, and the CPU seconds of this
// process and its finished children, which a loaded machine disturbs less than wall time.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>

namespace zelto::bench {

inline double peakMiB() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// User and system seconds of this process and of its finished children.
inline double cpuSeconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        struct rusage u;
        getrusage(who, &u);
        total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                 static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// Started before the timing loop of a row, read by finishRow.
struct CpuClock {
    double start = cpuSeconds();
};

// Bytes processed per iteration, peak_rss_MiB and cpu_s (per iteration) of the row.
inline void finishRow(benchmark::State& state, const CpuClock& clock, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["peak_rss_MiB"] = peakMiB();
    state.counters["cpu_s"] = (cpuSeconds() - clock.start) / static_cast<double>(state.iterations());
}

}  // namespace zelto::bench
