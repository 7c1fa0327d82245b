// Small descriptor helpers shared by the file writers.
#pragma once

#include <sys/types.h>

namespace zelto {

// Writes all n bytes, retrying after interruptions and partial writes; false when the
// descriptor stops taking bytes (a short write).
bool write_all(int fd, const void* data, size_t n);

// True when the open descriptor is a regular file owned by the effective user with a single
// link: the only kind of file the trace and lock writers touch.
bool is_own_regular_file(int fd);

// Owns one descriptor (or none, -1) and closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.fd_);
            other.fd_ = -1;
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

}  // namespace zelto
