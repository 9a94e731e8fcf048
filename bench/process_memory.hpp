// This process's memory as the kernel counts it, for benchmarks that report resident peaks.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace kestrune::bench {

// VmRSS or VmHWM of this process in KiB, from /proc/self/status.
inline long status_kib(std::string_view key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key)) return std::stol(line.substr(key.size() + 1));
    }
    return 0;
}

// Lets VmHWM measure from now on rather than from the process's start.
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace kestrune::bench
