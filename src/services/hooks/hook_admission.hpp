// The hook recorder's per-project admission: at most `kHookEventsPerWindow` events per project in
// one window of one second, so that a runaway agent cannot flood the program with hook calls.
// Safe to call from any thread; a poisoned window map refuses nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "core/poison_mutex.hpp"

namespace kestrune::services::hooks {

inline constexpr std::uint32_t kHookEventsPerWindow = 50;

class HookAdmission {
public:
    // True when the event is admitted.
    bool admit(const std::string& project_id);
    // The same at a given instant (tests drive the clock through it).
    bool admit(const std::string& project_id, std::chrono::steady_clock::time_point now);
    // How many projects have a window in memory.
    std::size_t tracked_projects();

private:
    struct Window {
        std::chrono::steady_clock::time_point start;
        std::uint32_t count = 0;
    };
    core::PoisonMutex<std::map<std::string, Window>> windows_;
};

}  // namespace kestrune::services::hooks
