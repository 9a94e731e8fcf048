/*
 * Produces the merged artifact ignore list in two situations: once for an activation, together
 * with the git cursor, and again from a worker whenever the worktree list changes. Both go through
 * `lock_main` and `merged_under`, so they build the list by the same steps. The worker receives
 * lists from a channel, thins out bursts and passes the merged result to the watcher manager. Its
 * failures are logged and end only the current cycle, while those of an activation go back to the
 * caller.
 */
#include "ipc/watcher_inputs.hpp"

#include <chrono>
#include <exception>
#include <variant>

#include "app/app_state.hpp"
#include "core/worker.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "services/changes/cursors.hpp"
#include "services/monitor/artifact_purge.hpp"
#include "services/monitor/project_worktrees.hpp"
#include "services/monitor/watcher_manager.hpp"

namespace kestrune::ipc {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::ipc_activation";
constexpr const char* kInputsHolder = "ipc_activation::load_watcher_inputs";
constexpr const char* kRepublishHolder = "ipc_activation::republish_on_worktree_changes";
constexpr std::string_view kRepublishWorker = "kestrune-worktree-republish";
// How long the worker lets further lists of a burst arrive before it republishes.
constexpr std::chrono::milliseconds kRepublishSettle{200};
// How long one wait for a worktree list lasts before it looks again (the stop token ends it early).
constexpr std::chrono::minutes kReceiveSlice{10};

// A closed database and a poisoned lock give different errors. On success the guard itself is
// returned, so the lock is held for as long as the caller keeps it; `holder` labels who has it.
Result<db::DbLockGuard> lock_main(app::AppState& state, const char* holder) {
    if (!state.db) return fail(AppError::unavailable("the main database is not open"));
    auto connection = db::lock_db(*state.db, holder);
    if (!connection) return fail(AppError::other("db lock poisoned: " + connection.error().to_string()));
    return connection;
}

// Expects the caller to hold the main lock already and takes none itself, which lets
// `load_watcher_inputs` read the cursor under the same hold.
Result<std::vector<std::string>> merged_under(db::Connection& connection, const std::string& project_id,
                                              WorktreeList worktrees) {
    auto effective = services::monitor::effective_agent_artifact_paths(connection, project_id, std::move(worktrees));
    if (!effective) return fail(effective.error());
    return services::monitor::merge_unique_paths(*effective);
}

void republish_once(app::AppState& state, const std::string& project_id, WorktreeList worktrees) {
    // The placeholder error is never logged: the call below either replaces it or throws, and the
    // catch returns.
    Result<std::vector<std::string>> merged = fail(AppError::internal("not run"));
    try {
        merged = merged_artifact_paths(state, project_id, std::move(worktrees));
    } catch (const std::exception& failure) {
        // Caught here so that a throw costs this one list and the worker goes on to the next.
        logging::warn(kTarget, "ignore list republish task failed", {{"error", failure.what()}, {"project_id", project_id}});
        return;
    }
    if (!merged) {
        logging::warn(kTarget, "ignore list not republished after a worktree change",
                      {{"error", merged.error().to_string()}, {"project_id", project_id}});
        return;
    }
    // False when there is no watcher manager, or when the manager does not take the list. Neither
    // is treated as an error; the log line records which way it went.
    const bool published = state.watcher_manager &&
                           state.watcher_manager->publish_agent_artifact_paths(project_id, std::move(*merged));
    logging::info(kTarget, "ignore list republished for a changed worktree set",
                  {{"project_id", project_id}, {"published", published}});
}

}  // namespace

Result<WatcherInputs> load_watcher_inputs(app::AppState& state, const std::string& project_id,
                                          const std::filesystem::path& root) {
    // The repository is read before the lock: its speed must not hold up other database users.
    WorktreeList worktrees = services::monitor::nested_worktrees(root);
    auto connection = lock_main(state, kInputsHolder);
    if (!connection) return fail(connection.error());
    // Passes a copy of `worktrees`, because the same list is returned to the caller at the end.
    auto merged = merged_under(**connection, project_id, worktrees);
    if (!merged) return fail(merged.error());
    auto cursor = services::changes::load_git_cursor(**connection, project_id);
    if (!cursor) return fail(cursor.error());
    return WatcherInputs{std::move(*merged), *cursor, std::move(worktrees)};
}

Result<std::vector<std::string>> merged_artifact_paths(app::AppState& state, const std::string& project_id,
                                                       WorktreeList worktrees) {
    auto connection = lock_main(state, kRepublishHolder);
    if (!connection) return fail(connection.error());
    return merged_under(**connection, project_id, std::move(worktrees));
}

void republish_on_worktree_changes(core::WorkerSet& workers, std::shared_ptr<app::AppState> state,
                                   std::string project_id, core::Receiver<WorktreeList> changes) {
    // Shared ownership lets the loop be copied without copying the receiver. `project_id` is
    // likewise copied into the loop, as the warning at the end still needs it.
    auto receiver = std::make_shared<core::Receiver<WorktreeList>>(std::move(changes));
    auto loop = [state = std::move(state), project_id, receiver](std::stop_token stop) {
        while (true) {
            auto next = receiver->receive_until(std::chrono::steady_clock::now() + kReceiveSlice, stop);
            if (auto* end = std::get_if<core::ReceiveEnd>(&next)) {
                // A timeout only means that nothing came during this slice, so the wait starts
                // over. Any other end finishes the worker.
                if (*end == core::ReceiveEnd::Timeout) continue;
                return;
            }
            // With lists arriving at 0, 50 and 150 ms, the first wakes the worker, the wait runs
            // to about 200 ms, and only the list from 150 ms is republished. One arriving during
            // that republish stays queued and opens the next cycle with a settle wait of its own.
            // A stop during the wait ends the worker with the list unpublished.
            WorktreeList latest = std::move(std::get<WorktreeList>(next));
            // A burst collapses: the lists of a short settle window are dropped for the newest,
            // the only one that matters, so a storm of worktree changes costs a few cycles.
            if (!core::sleep_unless_stopped(stop, kRepublishSettle)) return;
            while (auto queued = receiver->try_receive()) latest = std::move(*queued);
            republish_once(*state, project_id, std::move(latest));
        }
    };
    auto started = core::Worker::start(workers, std::string(kRepublishWorker), std::move(loop));
    if (!started) {
        logging::warn(kTarget, "ignore list republish task failed",
                      {{"error", started.error().to_string()}, {"project_id", project_id}});
    }
}

}  // namespace kestrune::ipc
