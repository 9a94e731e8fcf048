/*
 * Turns a project id into running watchers. The closure built at the bottom keeps the shared
 * inputs and runs the same steps on each call: find the folder, read the git cursor, claim a
 * generation, start the watchers, record the project as active. The two lookups come before the
 * claim, so an activation that fails in them claims no generation.
 */
#include "services/changes/watch_activation.hpp"

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"
#include "logging/log.hpp"
#include "services/changes/change_channels.hpp"
#include "services/changes/cursors.hpp"
#include "services/monitor/watcher_manager.hpp"
#include "services/vcs/git_monitor.hpp"

namespace kestrune::services::changes {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::ipc_activation";
constexpr const char* kInputsHolder = "ipc_activation::load_watcher_inputs";

// Locks for this read alone: the guard ends with the function, so the main lock is not held while
// the watchers start.
Result<std::optional<vcs::CommitId>> stored_cursor(db::DbMutex& db, const std::string& project_id) {
    auto connection = db::lock_db(db, kInputsHolder);
    if (!connection) return fail(connection.error());
    auto exists = db::queries::project_exists(**connection, project_id);
    if (!exists) return fail(exists.error());
    if (!*exists) return fail(AppError::not_found(fmt::format("project not found: {}", project_id)));
    return load_git_cursor(**connection, project_id);
}

Result<void> activate(const WatchActivationInputs& inputs, const std::string& project_id) {
    auto root = monitor::resolve_project_root(*inputs.db, inputs.registry, project_id);
    if (!root) return fail(root.error());
    auto seed = stored_cursor(*inputs.db, project_id);
    if (!seed) return fail(seed.error());
    // Tested after the cursor read, which checks that the project exists: an unknown id without a
    // folder answers "project not found", and only a known one gets this message.
    if (!*root) return fail(AppError::not_found(fmt::format("project has no folder: {}", project_id)));
    monitor::remember_project_root(project_id, **root);

    const auto generation = inputs.watchers->begin_activation();
    if (!inputs.watchers->is_current(generation)) {
        logging::info(kTarget, "activation superseded before the watcher start; the latest activation starts the watchers",
                      {{"project_id", project_id}});
        // Being superseded is success, not an error, and the active project is left for the newer
        // activation to set.
        return {};
    }
    monitor::WatcherStart start;
    start.project_id = project_id;
    start.root = **root;
    start.generation = generation;
    start.workers = inputs.workers;
    start.git_seed = *seed;
    start.git_poll_period = vcs::git_poll_period();
    if (auto started = inputs.watchers->start_watchers(std::move(start), inputs.channels->change_sender()); !started) {
        return started;
    }
    // Reached only when the start succeeded. If the service is already gone, nothing is recorded
    // and the call still succeeds.
    if (auto projects = inputs.projects.lock()) projects->set_active(project_id);
    return {};
}

}  // namespace

projects::ActiveProjectService::Activation make_watch_activation(WatchActivationInputs inputs) {
    return [inputs = std::move(inputs)](const std::string& project_id) { return activate(inputs, project_id); };
}

}  // namespace kestrune::services::changes
