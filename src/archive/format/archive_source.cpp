/*
 * Serves reads from a caller-held memory image and refuses any range past its end.
 */
#include "archive/format/archive_source.h"

#include <cstring>

namespace zelto {

bool MemoryArchiveSource::read(uint64_t offset, uint8_t* dst, size_t n) {
    if (offset > len_ || n > len_ - offset) return false;
    if (n) std::memcpy(dst, data_ + offset, n);
    return true;
}

}  // namespace zelto
