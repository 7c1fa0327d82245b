// The bzip2 block compressor and decompressor behind a small class, so that the stream layer
// (which reuses the names of bzip2's high-level functions with other signatures) never sees
// the library's own header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zelto {

class BzCore {
public:
    enum Action { kRun = 0, kFlush = 1, kFinish = 2 };

    BzCore();
    ~BzCore();  // ends whichever side was initialised
    BzCore(const BzCore&) = delete;
    BzCore& operator=(const BzCore&) = delete;

    // bzip2 codes throughout.
    int compressInit(int blockSize100k, int verbosity, int workFactor);
    int compress(Action action);
    int decompressInit(int verbosity, int small);
    int decompress();
    void end();

    void setInput(const uint8_t* p, unsigned n);
    void setOutput(uint8_t* p, unsigned n);
    unsigned availIn() const;
    const uint8_t* nextIn() const;
    unsigned availOut() const;
    uint64_t totalIn() const;
    uint64_t totalOut() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelto
