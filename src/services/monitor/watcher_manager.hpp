// The owner of the active project's running watchers. At most one project is active; starting a
// set for a project replaces the set that ran before (the new one starts first, then the old one
// stops), and a generation counter lets a newer activation supersede an older one still on its way.
//
// A running set is the file watcher, the git monitor (when the root is a repository and the caller
// gave a worker set) and the version-control witness, whose handle is also kept in a slot of its
// own so that the provenance rules read it without waiting for a start or stop. The agent-artifact path channel publishes the active project's effective list to
// the change consumer's live matchers. Every member may be called from any thread; starts and
// stops are serialised (they wait for one another, first come first served).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/fifo_mutex.hpp"
#include "core/watch_channel.hpp"
#include "services/monitor/file_watcher.hpp"
#include "services/monitor/watched_change.hpp"
#include "services/vcs/commit_id.hpp"
#include "services/vcs/git_monitor.hpp"
#include "services/vcs/vcs_witness.hpp"

namespace kestrune::core {
class WorkerSet;
}

namespace kestrune::services::monitor {

using ArtifactPathList = std::vector<std::string>;

struct WatcherStart {
    std::string project_id;
    std::filesystem::path root;
    // The effective agent-artifact paths to publish for this project, when the caller has them.
    std::optional<ArtifactPathList> artifact_paths;
    // The activation's generation (from `begin_activation`); none for a start that cannot be
    // superseded.
    std::optional<std::uint64_t> generation;
    DebouncePolicy debounce{};
    // Where the git monitor runs (the exit teardown stops it); none starts no git monitor.
    std::shared_ptr<core::WorkerSet> workers;
    // The project's stored git cursor, where the first poll continues from.
    std::optional<vcs::CommitId> git_seed;
    std::chrono::milliseconds git_poll_period = vcs::kDefaultGitPollPeriod;
    // The nested worktrees known at the start and where the git monitor reports a changed set;
    // none when nobody republishes the ignore list.
    std::optional<vcs::WorktreeRepublish> worktree_republish;
};

// Whether a start replaced the running set or found itself superseded (then nothing changed).
enum class StartOutcome { Started, Superseded };

class WatcherManager {
public:
    WatcherManager();

    // Bumps the generation at the start of an activation and returns the activation's value.
    std::uint64_t begin_activation() { return generation_.fetch_add(1) + 1; }
    // False once a newer activation or a stop has happened since `generation` was taken.
    bool is_current(std::uint64_t generation) const { return generation_.load() == generation; }

    // Starts the project's watchers and stops the previous set. A superseded start changes
    // nothing and succeeds; a file watcher that cannot start returns its error, takes back a list
    // it had published, and leaves the previous set running.
    Result<StartOutcome> start_watchers(WatcherStart start, ChangeSender changes);

    // Stops the running set (idempotent); bumps the generation either way.
    void stop_watchers();

    std::optional<std::string> active_project_id();

    // Publishes `paths` when `project_id` is the running project (true); otherwise changes nothing.
    bool publish_agent_artifact_paths(const std::string& project_id, ArtifactPathList paths);

    // The agent-artifact path channel, for the change consumer's live matchers.
    core::WatchReceiver<ArtifactPathList> agent_artifact_paths() const { return artifact_paths_.subscribe(); }

    // Whether the active project's folder is there to watch: false while the file watcher waits
    // for a root that was deleted or moved away to come back; none when no project is active.
    std::optional<bool> active_root_reachable();

    // The active project's witness (none when idle or when the set has none); never waits for a
    // start or stop in progress.
    std::shared_ptr<vcs::VcsWitness> witness() const { return witness_slot_.get(); }

private:
    struct RunningWatchers {
        std::string project_id;
        std::unique_ptr<FileWatcher> file_watcher;
        std::optional<vcs::GitMonitor> git_monitor;
        std::shared_ptr<vcs::VcsWitness> witness;
    };

    static void stop_set(RunningWatchers& set);

    core::FifoMutex<std::optional<RunningWatchers>> running_;
    std::atomic<std::uint64_t> generation_{0};
    core::WatchSender<ArtifactPathList> artifact_paths_;
    vcs::VcsWitnessSlot witness_slot_;
};

}  // namespace kestrune::services::monitor
