#include "archive/format/node_archive_source.h"

#include <cstring>
#include <new>

namespace zelto {

bool NodeArchiveSource::readDirect(uint64_t offset, uint8_t* dst, size_t n) {
    return store_->LseekNode(static_cast<unsigned long>(offset)) == 0 && store_->ReadBlock(dst, n) == 0;
}

bool NodeArchiveSource::readUpTo(uint64_t offset, uint8_t* dst, size_t n, uint64_t end) {
    if (offset > size_ || n > size_ - offset) return false;
    if (n == 0) return true;
    if (offset >= windowAt_ && offset - windowAt_ < windowLen_ && n <= windowLen_ - (offset - windowAt_)) {
        std::memcpy(dst, window_.get() + (offset - windowAt_), n);
        return true;
    }
    if (n >= kWindow) return readDirect(offset, dst, n);
    if (!window_) window_.reset(new (std::nothrow) uint8_t[kWindow]);
    // From n bytes up to the window, within the file and the caller's end.
    uint64_t ahead = end > offset ? end - offset : 0;
    if (ahead > size_ - offset) ahead = size_ - offset;
    if (ahead > kWindow) ahead = kWindow;
    const size_t len = ahead > n ? static_cast<size_t>(ahead) : n;
    windowLen_ = 0;
    // A file shorter than its recorded size still answers the bytes that are there.
    if (!window_ || !readDirect(offset, window_.get(), len)) return readDirect(offset, dst, n);
    windowAt_ = offset;
    windowLen_ = len;
    std::memcpy(dst, window_.get(), n);
    return true;
}

}  // namespace zelto
