/*
 * Reads the process's descriptor limits, works out a target for the soft one and calls setrlimit
 * only when that would raise it; results are 64-bit, with the maximum standing for unlimited.
 */
#include "platform/fd_limit.hpp"

#include <cerrno>
#include <fstream>
#include <limits>
#include <sys/resource.h>

namespace kestrune::platform {
namespace {

std::uint64_t as_u64(rlim_t value) {
    return value == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(value);
}

// The kernel's ceiling for RLIMIT_NOFILE; none when it cannot be read.
rlim_t nr_open() {
    std::ifstream in("/proc/sys/fs/nr_open");
    unsigned long long value = 0;
    if (in >> value && value > 0) return static_cast<rlim_t>(value);
    return 0;
}

}  // namespace

Result<OpenFileLimit> raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return fail(core::IoError::from_errno(errno, "could not read the open-file limit"));
    }
    OpenFileLimit result{as_u64(limit.rlim_cur), as_u64(limit.rlim_cur), as_u64(limit.rlim_max)};
    rlim_t target = limit.rlim_max;
    if (target == RLIM_INFINITY) {
        // Linux refuses a soft limit above nr_open, and so an unlimited one.
        if (const rlim_t ceiling = nr_open(); ceiling > 0) target = ceiling;
    }
    // Soft 1024 with hard 4096 goes on to setrlimit; soft 4096 with hard 4096 returns here,
    // new_soft still equal to old_soft. A target still unlimited means nr_open gave no ceiling,
    // and the unlimited value is tried.
    if (limit.rlim_cur == RLIM_INFINITY || (target != RLIM_INFINITY && target <= limit.rlim_cur)) return result;
    // The hard limit is passed back as read: once lowered, an unprivileged process could not raise
    // it again.
    rlimit raised{target, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        return fail(core::IoError::from_errno(errno, "could not raise the open-file limit"));
    }
    result.new_soft = as_u64(target);
    return result;
}

std::uint64_t open_file_soft_limit() {
    constexpr std::uint64_t kUsualDefault = 1024;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kUsualDefault;
    return as_u64(limit.rlim_cur);
}

}  // namespace kestrune::platform
