// The git monitor of the active project: a background worker that polls the repository every
// `period` and sends the change records of new commits (in the main work tree and in the linked
// worktrees) to the change consumer, so that commits nobody's hook reported are still recorded.
//
// Started by project activation beside the file watcher and the version-control witness, stopped
// by the watcher manager through its `GitMonitor` handle (or the exit teardown of its worker set).
// The monitor takes no database lock and writes nothing itself.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "services/vcs/commit_id.hpp"
#include "services/monitor/watched_change.hpp"

namespace kestrune::core {
class Worker;
class WorkerSet;
}  // namespace kestrune::core

namespace kestrune::services::vcs {

inline constexpr std::chrono::milliseconds kDefaultGitPollPeriod{5000};
// The poll period in milliseconds; tests set it to run the monitor quickly.
inline constexpr std::string_view kGitPollPeriodVariable = "KESTRUNE_GIT_POLL_MS";

// Asks the activation to republish the project's ignore list when the worktrees nested inside the
// root change.
struct WorktreeRepublish {
    // The root-relative nested worktree paths last published, sorted by bytes.
    std::vector<std::string> published;
    // Delivers a new list; false once the activation no longer listens, which ends the tracking.
    std::function<bool(std::vector<std::string>)> send;
};

struct GitMonitorConfig {
    std::filesystem::path root;
    std::string project_id;
    std::optional<WorktreeRepublish> worktree_republish;
    std::chrono::milliseconds period = kDefaultGitPollPeriod;
    // The HEAD the first poll continues from (the project's stored git cursor), if any.
    std::optional<CommitId> seed;
};

// The running monitor. Stopping (or dropping the handle) ends the loop between two polls; a poll
// in progress still delivers its records first.
class GitMonitor {
public:
    explicit GitMonitor(std::shared_ptr<core::Worker> worker) : worker_(std::move(worker)) {}
    GitMonitor(GitMonitor&&) noexcept = default;
    GitMonitor& operator=(GitMonitor&&) noexcept = default;
    ~GitMonitor();

    void stop();
    // True when the loop has ended within the timeout.
    bool wait_finished(std::chrono::milliseconds timeout);

private:
    std::shared_ptr<core::Worker> worker_;
};

// `kGitPollPeriodVariable` when it is a whole positive number of milliseconds, else 5 s.
std::chrono::milliseconds git_poll_period();

// Starts the monitor unless the root does not open as a git repository (then none, logged at info:
// a sub-folder of a repository gets no monitor, and `changes` is dropped). A zero period is refused.
// Records go to `changes` in order; a full channel holds the monitor back, a closed one ends it.
Result<std::optional<GitMonitor>> start_git_monitor(core::WorkerSet& workers, GitMonitorConfig config,
                                                    monitor::ChangeSender changes);

}  // namespace kestrune::services::vcs
