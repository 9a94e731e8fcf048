// Whether a process id names a running process, and when that process started.
//
// The manifest guard uses this to tell a live owner of the manifest from a dead one or from an
// unrelated process that reused the pid. It looks at the one pid only (no scan of the process
// table) and may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrune::manifest {

struct ProcessStatus {
    bool running = false;
    // Whole seconds, UTC; none when the process runs but its start cannot be determined.
    std::optional<std::chrono::sys_seconds> start_time;
};

// The guard's lookup, replaceable in tests.
using ProcessProbe = std::function<ProcessStatus(std::uint32_t pid)>;

// kill(pid, 0) for existence (EPERM still means it runs), then /proc/<pid>/stat's start in clock
// ticks after boot plus the boot time from /proc/stat. Pid 0 and pids beyond the kernel's range
// never name a process here (kill would address process groups instead).
ProcessStatus process_start_time(std::uint32_t pid);

}  // namespace kestrune::manifest
