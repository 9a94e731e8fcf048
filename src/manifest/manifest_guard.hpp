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
#include "manifest/manifest.hpp"
#include "manifest/process_probe.hpp"

namespace kestrune::net {
class Runtime;
}

namespace kestrune::manifest {

inline constexpr std::string_view kGuardLogTarget = "kestrune_lib::manifest::guard";
inline constexpr std::chrono::seconds kGuardPeriod{15};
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

// Starts the guard on the shared runtime: first tick one period after the start, then one period
// after each tick ends. The returned abort stops later ticks (a tick in progress finishes) and may
// be called more than once. The task holds the state weakly and ends once the state is gone.
app::TaskAbort spawn_manifest_guard(net::Runtime& runtime, std::filesystem::path path,
                                    std::shared_ptr<app::AppState> state,
                                    std::chrono::milliseconds period = kGuardPeriod);

}  // namespace kestrune::manifest
