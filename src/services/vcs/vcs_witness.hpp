// The version-control witness: remembers when git itself was writing in the active project's
// repository, so that the change tracking can tell git's own rewrites of working files (checkout,
// merge, rebase, commit) from edits.
//
// It watches the git dirs (the main one, index 0, and those of the linked worktrees) and records
// the intervals during which git held an index lock and the moments at which HEAD or git's merge
// and rebase state changed. `vcs_activity_near` answers, for the moment a change was observed,
// whether git was active then. At most one witness runs, the active project's; the watcher manager
// keeps it in a `VcsWitnessSlot`, where the change consumer finds it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::platform {
class DirWatcher;
}

namespace kestrune::services::vcs {

using WitnessClock = std::chrono::steady_clock;
using Instant = WitnessClock::time_point;

inline constexpr std::size_t kMaxWitnessGitDirs = 16;
// How long recorded activity is kept: a change is judged by what git did when it was observed,
// and the consumer may reach it minutes later (behind a checkout of thousands of files).
inline constexpr std::chrono::minutes kWitnessMemory{30};
// Entries kept of each kind at most, which bounds memory (a git command every second for the
// whole memory time fits); beyond it the oldest give way, open lock holds last.
inline constexpr std::size_t kMaxWitnessEntries = 4096;
inline constexpr std::size_t kWitnessSignalCapacity = 1024;
// An index lock held longer than this is stale: a crashed git, not activity.
inline constexpr std::chrono::seconds kMaxLockHold{600};
// The witness and the file watcher read their kernel events on threads of their own, so under load
// either may stamp an event later than the other: a lock hold counts from this much before the
// witness saw it taken to this much after it saw it released. (A checkout writes its files while
// it holds the lock, yet the file watcher may read them before the witness reads the lock.)
inline constexpr std::chrono::milliseconds kReaderSkew{250};
// How long after a HEAD or merge/rebase state change git counts as active (inclusive).
inline constexpr std::chrono::nanoseconds kActivityWindow{500'000'000};
inline constexpr std::string_view kWitnessThreadName = "vcs-witness";

struct LockHold {
    Instant acquired;
    std::optional<Instant> released;  // none while the lock is held
    std::size_t git_dir = 0;          // index into `WitnessState::git_dirs`
    bool stale_warned = false;
    bool outwaited = false;  // a wait for its release gave up; it is not waited for again
};

struct WitnessState {
    std::vector<std::filesystem::path> git_dirs;
    std::deque<LockHold> holds;    // oldest first
    std::deque<Instant> activity;  // oldest first
    // The commit HEAD of the main git dir resolved to when last looked at.
    std::optional<std::string> last_head;
};

// How long a change seen during git's activity waits for git to release its index lock, and how
// long after the release before it is judged: git moves HEAD just after it releases the index.
inline constexpr std::chrono::milliseconds kIndexLockWaitLimit{15'000};
inline constexpr std::chrono::milliseconds kHeadSettle{50};

// The open index-lock hold (not stale at `now`, not waited out in vain before), if any.
LockHold* open_hold_to_wait_for(WitnessState& state, Instant now);

// The activity rule over a state: true when an index-lock hold covers `t` (acquired at most
// `kReaderSkew` after it and at most `kMaxLockHold` before it, released less than `kReaderSkew`
// before it or not at all), or when an activity
// instant lies at most `kActivityWindow` before `t` (never after it). An open hold past the cap is
// stale: it does not count and is warned about once. A change read at `t` that may have happened
// as early as `happened_after` (read late, behind a backlog) counts whatever git did in between:
// a hold released less than `kReaderSkew` before that earliest moment, an activity instant at most
// the window before it.
bool activity_near(WitnessState& state, Instant t, std::optional<Instant> happened_after = std::nullopt);

class VcsWitness {
public:
    using SharedState = std::shared_ptr<core::PoisonMutex<WitnessState>>;

    VcsWitness(SharedState state, std::unique_ptr<platform::DirWatcher> watcher);
    ~VcsWitness();

    bool activity_near(Instant t, std::optional<Instant> happened_after = std::nullopt) const;
    std::optional<std::string> last_head() const;
    // Waits while git holds an index lock (a checkout or merge still writing the working tree and
    // HEAD not yet moved), at most `limit`, then `settle` more when it waited, so that a change
    // git made is judged against the HEAD git ends with. A hold that outlasts the limit is marked
    // and never waited for again (a crashed git leaves its lock behind). True when it waited.
    bool wait_while_index_locked(std::chrono::milliseconds limit = kIndexLockWaitLimit,
                                 std::chrono::milliseconds settle = kHeadSettle) const;
    // Drops the folder watcher; the processing thread then ends by itself. Later stops do nothing.
    // A stopped witness still answers from what it recorded.
    void stop();

private:
    SharedState state_;
    std::mutex watcher_mutex_;
    std::unique_ptr<platform::DirWatcher> watcher_;
};

// Starts the witness of the repository at exactly `root`; none when the root is not a repository
// (logged at info) or no git dir could be watched (logged at warn).
std::shared_ptr<VcsWitness> start_vcs_witness(const std::filesystem::path& root, const std::string& project_id);
// Appends `path` (canonical when it resolves) unless the list already holds the same folder.
void add_git_dir(std::vector<std::filesystem::path>& git_dirs, const std::filesystem::path& path);
// Watches the git dirs (each under its index; refs/heads of the first one as well) and starts the
// processing thread.
Result<std::shared_ptr<VcsWitness>> spawn_vcs_witness(std::vector<std::filesystem::path> git_dirs);
// The commit that HEAD of the repository at exactly `path` resolves to, as 40 hexadecimal digits.
std::optional<std::string> head_commit_id(const std::filesystem::path& path);

bool vcs_activity_near(const VcsWitness& witness, Instant t, std::optional<Instant> happened_after = std::nullopt);
void stop_vcs_witness(VcsWitness& witness);

// Where the active project's witness is kept for the change consumer; its own short lock, never
// held together with a witness's locks.
class VcsWitnessSlot {
public:
    std::shared_ptr<VcsWitness> get() const;
    void set(std::shared_ptr<VcsWitness> witness);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<VcsWitness> witness_;
};

// Replaces the slot's witness (none clears it).
void set_vcs_witness_slot(VcsWitnessSlot& slot, std::shared_ptr<VcsWitness> witness);

}  // namespace kestrune::services::vcs
