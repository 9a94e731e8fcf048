// The manifest guard: every 15 seconds it reads the manifest and, when the file is missing, broken
// or left by a process that no longer runs, rewrites it from this process's state ("reclaims" it).
//
// It never takes the file from another live copy of the program, never touches a file it cannot
// read (permissions, bytes that are not UTF-8), and writes nothing once the program is exiting.
// One guard task per process; its ticks never overlap, and `ManifestGuardState` lives in the task.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "core/app_error.hpp"
#include "manifest/manifest.hpp"
#include "manifest/process_probe.hpp"

namespace kestrune::core {
class Worker;
class WorkerSet;
}  // namespace kestrune::core

namespace kestrune::manifest {

inline constexpr std::string_view kGuardLogTarget = "kestrune_lib::manifest::guard";
inline constexpr std::chrono::milliseconds kGuardPeriod{15000};
// Another period in whole milliseconds (tests use a few hundred so nothing waits out 15 s).
inline constexpr std::string_view kGuardPeriodVariable = "KESTRUNE_MANIFEST_GUARD_PERIOD_MS";
inline constexpr std::uint64_t kLongestGuardPeriodMs = 24ull * 60 * 60 * 1000;
inline constexpr std::string_view kGuardWorkerName = "kestrune-manifest-guard";
// A process that started this long after the manifest's `started_at`, or later, cannot have written it.
inline constexpr std::chrono::seconds kRecycledPidMargin{2};
// At one tick per 15 seconds a lasting reclaim failure is reported at ERROR about once an hour.
inline constexpr std::uint32_t kReclaimErrorEvery = 240;

// Why the guard reclaims the file; `to_string` is the log form ("Missing", "ForeignDead { pid: 7 }").
struct ManifestOwner {
    enum class Kind : std::uint8_t { Missing, Malformed, ForeignDead, ForeignRecycled };
    Kind kind = Kind::Missing;
    std::uint32_t pid = 0;  // ForeignDead and ForeignRecycled only

    std::string to_string() const;
    // The previous owner's pid for the two foreign reasons.
    std::optional<std::uint32_t> foreign_pid() const;
    bool operator==(const ManifestOwner&) const = default;
};

struct GuardAssessment {
    enum class Kind : std::uint8_t { Reclaim, Own, ForeignAlive, Unreadable };
    Kind kind = Kind::Own;
    ManifestOwner reason;         // Reclaim
    std::uint32_t pid = 0;        // ForeignAlive
    std::string unreadable_kind;  // Unreadable: the read error's kind name
};

struct ManifestGuardState {
    std::optional<std::uint32_t> last_foreign_owner;
    std::uint32_t consecutive_failures = 0;  // saturates; reset only by a successful reclaim
    std::optional<std::string> last_unreadable_kind;
};

// Decides, without effects, what the file's state means for this process.
GuardAssessment assess_manifest(const std::expected<std::string, ManifestReadError>& read, std::uint32_t own_pid,
                                const ProcessProbe& probe);

// One tick: read, assess, and reclaim through `sync_from_state` when due. Never fails; logs what
// it meets (target "kestrune_lib::manifest::guard").
void manifest_guard_tick(const std::filesystem::path& path, app::AppState& state, const ProcessProbe& probe,
                         ManifestGuardState& guard_state);

// The guard's period: `kGuardPeriodVariable` when set to a whole number of milliseconds between 1
// and a day, else `kGuardPeriod`.
std::chrono::milliseconds guard_period();

// Starts the guard as a worker of `workers`: first tick one period after the start, then one
// period after each tick ends, until the exit teardown stops the set (a tick in progress
// finishes). The worker holds the state weakly; a tick after the state is gone does nothing.
Result<std::shared_ptr<core::Worker>> start_manifest_guard(core::WorkerSet& workers, std::filesystem::path path,
                                                           std::shared_ptr<app::AppState> state,
                                                           std::chrono::milliseconds period);

}  // namespace kestrune::manifest
