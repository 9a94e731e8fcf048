// The hook recorder's per-project admission: a token bucket per project that refills at
// `kHookEventsPerSecond` and holds at most `kHookBacklogSeconds` of them, so the limit measures the
// rate an agent sends at. Calls that waited out a stall of the disk or the machine and then arrive
// back to back are let through while the backlog is a few seconds long; a runaway agent that keeps
// sending faster is held to the rate once its bucket is empty.
//
// Every refused call is counted per project and agent session until `take_refusals` hands the
// counts on (the reporter logs and stores them: hook_drop_report.hpp), so no call is lost unseen.
// Safe to call from any thread; a poisoned bucket map refuses nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/poison_mutex.hpp"

namespace kestrune::services::hooks {

inline constexpr std::uint32_t kHookEventsPerSecond = 50;
inline constexpr std::uint32_t kHookBacklogSeconds = 3;

// Refused calls of one session of one project (an empty session: calls that named none).
struct HookRefusals {
    std::string project_id;
    std::string session_id;
    std::uint64_t count = 0;
    bool operator==(const HookRefusals&) const = default;
};

class HookAdmission {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `clock` is asked once per call (tests pass one they move by hand).
    explicit HookAdmission(Clock clock = std::chrono::steady_clock::now);

    // True when the call is admitted; a refusal is counted under `session_id`.
    bool admit(const std::string& project_id, std::string_view session_id = {});
    // The refusals counted since the last take, by project then session; the tally starts again.
    std::vector<HookRefusals> take_refusals();
    // How many projects have a bucket in memory.
    std::size_t tracked_projects();

private:
    struct Bucket {
        std::chrono::steady_clock::time_point filled_at;
        double tokens = 0;
    };
    struct State {
        std::map<std::string, Bucket> buckets;
        std::map<std::pair<std::string, std::string>, std::uint64_t> refused;
    };
    Clock clock_;
    core::PoisonMutex<State> state_;
};

}  // namespace kestrune::services::hooks
