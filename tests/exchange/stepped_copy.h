// Copies run in child processes that stop at chosen steps of their work (see SteppedChild):
// a progress callback that stops after each block, and a destination store that stops before
// its first write (the copy has opened the file to complete it) and at its flush.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "fvnodes.h"
#include "support/env/stepped_child.h"

namespace zelto::test {

// The gate the stopping store of this (child) process reports to; none: it never stops.
inline StepGate*& store_gate() {
    static StepGate* gate = nullptr;
    return gate;
}

// A progress callback (context: the StepGate) that stops after each block the destination
// handle reports.
inline void stop_at_each_block(void* ctx, int to, long, long, const char*) {
    if (to) static_cast<StepGate*>(ctx)->stop();
}

class StopAtWriteAndFlush : public TFVNodes {
public:
    int WriteBlock(unsigned char* buf, unsigned long len) override {
        if (store_gate() && !wrote_++) store_gate()->stop();
        return TFVNodes::WriteBlock(buf, len);
    }

protected:
    int FlushToDisk(int desc) override {
        if (store_gate()) store_gate()->stop();
        return TFVNodes::FlushToDisk(desc);
    }

private:
    int wrote_ = 0;
};

// Two writers of one destination, each in a child: the first stops after its first block;
// the second starts and runs up to its first write (when it gets there); the first writes its
// second block; the second writes all it has and ends, or dies at its flush (killAtFlush);
// then the first goes on to its end. The texts of the first and the second.
inline std::pair<std::string, std::string> interleave(const std::function<std::string(StepGate&)>& first,
                                                      const std::function<std::string(StepGate&)>& second,
                                                      bool killAtFlush) {
    SteppedChild a(first);
    if (!a.started() || !a.reached()) return {"no first block", ""};
    SteppedChild b(second);
    if (!b.started()) return {"", "not started"};
    const bool secondWrites = b.reached();
    a.resume();
    if (!a.reached()) return {"no second block", ""};
    if (secondWrites) {
        b.resume();
        if (killAtFlush && b.reached()) b.kill();
    }
    const std::string other = b.result();
    return {a.result(), other};
}

}  // namespace zelto::test
