// What an activation hands the watchers, and keeping the agent-artifact ignore list current when
// the project's nested worktrees change.
//
// `load_watcher_inputs` opens the repository before it takes the main database lock, so slow
// repository access never holds up other database users; the lock covers the two reads and the
// merge only. The republish worker handles one worktree list at a time: lists that arrive while it
// works, or within a short settle window after the first of a burst, collapse into the newest, and
// each cycle publishes only while the running watchers belong to its project.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/channel.hpp"
#include "services/vcs/commit_id.hpp"

namespace kestrune::app {
struct AppState;
}
namespace kestrune::core {
class WorkerSet;
}

namespace kestrune::ipc {

using WorktreeList = std::vector<std::string>;

struct WatcherInputs {
    std::vector<std::string> artifact_paths;     // the effective list, merged
    std::optional<services::vcs::CommitId> git_cursor;
    WorktreeList worktrees;                      // root-relative, "/"-terminated, as detected
};

// Fails with "db lock poisoned: …", or the database error of reading the project's paths or its
// git cursor (a project without a `project` row fails too).
Result<WatcherInputs> load_watcher_inputs(app::AppState& state, const std::string& project_id,
                                          const std::filesystem::path& root);

// The project's effective list built with `worktrees` in place of a fresh detection.
Result<std::vector<std::string>> merged_artifact_paths(app::AppState& state, const std::string& project_id,
                                                       WorktreeList worktrees);

// Starts the worker that republishes the ignore list for every list received on `changes`; it ends
// once every sender is gone and the queue is empty (or at the exit teardown).
void republish_on_worktree_changes(core::WorkerSet& workers, std::shared_ptr<app::AppState> state,
                                   std::string project_id, core::Receiver<WorktreeList> changes);

}  // namespace kestrune::ipc
