// An owned file descriptor: closed when its owner goes, movable, never copied.
#pragma once

#include <utility>

#include <unistd.h>

namespace kestrune::platform {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes now and reports close's own result: a deferred write error surfaces here on some
    // file systems, so a writer that must know its bytes landed checks it.
    int close_checked() { return ::close(std::exchange(fd_, -1)); }

    // Gives the descriptor up without closing it (to an owner such as a DIR stream).
    int release() { return std::exchange(fd_, -1); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace kestrune::platform
