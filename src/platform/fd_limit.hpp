// The process's open-file limit (RLIMIT_NOFILE).
//
// Linux starts most processes with a soft limit of 1024 descriptors although the hard limit is
// far higher; a server that runs out of descriptors cannot accept connections. The program raises
// its soft limit to the hard one at start (the hard limit itself needs privilege to raise). When
// the hard limit is unlimited, the soft one goes to the kernel's ceiling, /proc/sys/fs/nr_open.
#pragma once

#include <cstdint>

#include "core/app_error.hpp"

namespace kestrune::platform {

struct OpenFileLimit {
    std::uint64_t old_soft = 0;  // the soft limit before
    std::uint64_t new_soft = 0;  // the soft limit now (equal to old_soft when nothing changed)
    std::uint64_t hard = 0;      // the hard limit (UINT64_MAX: unlimited)
};

// Raises the soft RLIMIT_NOFILE to the hard limit; never lowers it. An Io error when the limit
// cannot be read or set.
Result<OpenFileLimit> raise_open_file_limit();

// The soft limit now (UINT64_MAX: unlimited; 1024, the usual default, when it cannot be read).
std::uint64_t open_file_soft_limit();

}  // namespace kestrune::platform
