/*
 * Switches the running program to one project: brings its recorded changes up to date, replaces
 * the watchers and then moves the active id. The steps share a generation number taken near the
 * beginning, by which a slow call notices that a later one has overtaken it. Reconciliation, the
 * hook scan, the input load and the manifest are helpers whose reported errors are logged and
 * passed over; a failed root lookup or watcher start reaches the caller. The boot code gets the
 * same routine wrapped in a function that holds the state weakly.
 */
#include "ipc/activation.hpp"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "core/channel.hpp"
#include "hook_install/conflicts.hpp"
#include "ipc/sync_engine_start.hpp"
#include "ipc/watcher_inputs.hpp"
#include "logging/log.hpp"
#include "manifest/manifest_sync.hpp"
#include "services/changes/change_channels.hpp"
#include "services/monitor/project_root.hpp"
#include "services/monitor/watcher_manager.hpp"
#include "services/reconcile/outcome.hpp"
#include "services/reconcile/reconcile.hpp"
#include "services/vcs/git_monitor.hpp"

namespace kestrune::ipc {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::ipc_activation";
constexpr std::string_view kStaleHooksEvent = "hook-stale-paths";

// Returns nothing on purpose: a failure is logged and the activation goes on, so changes made from
// now on are still watched. The page gets the event only after a successful run.
void reconcile_and_announce(app::AppState& state, const std::string& project_id, const std::filesystem::path& root,
                            const WindowEvents& events) {
    // A Result needs some content before the try; the call or the handler below overwrites this
    // placeholder before it is read.
    Result<services::reconcile::ReconcileOutcome> outcome = fail(AppError::internal("not run"));
    try {
        outcome = services::reconcile::reconcile_project_once(state.db, project_id, root);
    } catch (const std::exception& failure) {
        outcome = fail(AppError::other(fmt::format("reconciler task join failed: {}", failure.what())));
    }
    if (!outcome) {
        logging::warn(kTarget, "reconciliation failed; continuing with live watcher only",
                      {{"error", outcome.error().to_string()}, {"project_id", project_id}});
        return;
    }
    logging::info(kTarget, "startup reconciliation complete",
                  {{"project_id", project_id}, {"source", services::reconcile::source_name(outcome->source)},
                   {"total", outcome->total}});
    if (events) events(services::reconcile::kReconciledEvent, services::reconcile::outcome_json(*outcome));
}

// Logs one warning for each stale command but sends the page a single event with them all, and no
// event when the list is empty.
void report_stale_hooks(const std::filesystem::path& root, const WindowEvents& events) {
    std::vector<hook_install::HookConflict> stale;
    try {
        stale = hook_install::find_stale_hook_commands(root);
    } catch (const std::exception&) {
        // A scan that could not finish reports nothing, like a scan that found nothing.
    }
    nlohmann::ordered_json payload = nlohmann::ordered_json::array();
    for (const auto& found : stale) {
        logging::warn(kTarget, "stale Kestrune hook command — referenced path no longer exists; re-install required",
                      {{"agent_id", found.agent_id}, {"config", found.config_file}, {"command", found.stale_command}});
        // Three pairs that each start with a string make nlohmann build an object, so one finding
        // gives [{"agent_id":…,"config_file":…,"stale_command":…}].
        payload.push_back({{"agent_id", found.agent_id},
                           {"config_file", found.config_file},
                           {"stale_command", found.stale_command}});
    }
    if (!stale.empty() && events) events(kStaleHooksEvent, payload.dump());
}

// Turns both an error result and an exception into default inputs, so a failed load costs the
// project's own artifact paths and the poller's seed, not the watching itself.
WatcherInputs inputs_or_empty(app::AppState& state, const std::string& project_id, const std::filesystem::path& root) {
    try {
        auto inputs = load_watcher_inputs(state, project_id, root);
        if (inputs) return std::move(*inputs);
        logging::warn(kTarget, "agent-artifact paths unavailable; built-ins only, poller unseeded",
                      {{"error", inputs.error().to_string()}, {"project_id", project_id}});
    } catch (const std::exception& failure) {
        logging::warn(kTarget, "agent-artifact paths task failed; built-ins only, poller unseeded",
                      {{"error", failure.what()}, {"project_id", project_id}});
    }
    return {};
}

}  // namespace

Result<void> activate_project(const std::shared_ptr<app::AppState>& state, const std::shared_ptr<core::WorkerSet>& workers,
                              const std::string& project_id, const WindowEvents& events) {
    if (!state->db) return fail(AppError::unavailable("the main database is not open"));
    if (!state->watcher_manager || !state->change_channels) {
        return fail(AppError::unavailable("the watchers are not available yet"));
    }
    // Two layers to unwrap: the Result fails when the lookup itself broke, and the optional inside
    // is empty when the lookup worked but knows no folder for the project.
    auto root = services::monitor::resolve_project_root(*state->db, state->registry, project_id);
    if (!root) return fail(root.error());
    if (!*root) {
        return fail(AppError::not_found(fmt::format("no repo_connection or registry entry for project {}", project_id)));
    }
    services::monitor::remember_project_root(project_id, **root);
    auto& watchers = *state->watcher_manager;
    // Taken before the slow steps, so that a second activation begun during them makes this number
    // stale. Taken after them, the older call would look like the newest and could replace the
    // newer project's watchers.
    const auto generation = watchers.begin_activation();
    // With the error_code overload a folder that cannot be examined counts as missing instead of
    // throwing.
    if (std::error_code ec; !std::filesystem::is_directory(**root, ec)) {
        // Renamed or moved outside the program: the project is still the one shown, so that no
        // panel shows another project's state for it and the Agents panel can say where its
        // connections went; nothing is watched until its folder is linked again.
        logging::warn(kTarget, "the project's folder is not there; nothing is watched until it is linked again",
                      {{"project_id", project_id}, {"folder", (*root)->string()}});
        // The previous project's watchers must not run on under the new active id. This path ends
        // in success, without a manifest rewrite or a sync engine start.
        watchers.stop_watchers();
        state->projects->set_active(project_id);
        return {};
    }

    // Reconciliation and the stale-hook scan have their effects even when a newer activation
    // overtakes this one meanwhile: the page hears of both either way.
    reconcile_and_announce(*state, project_id, **root, events);
    report_stale_hooks(**root, events);
    // An early way out that spares loading inputs for nothing. It does not replace the manager's
    // own check, since a newer activation can still begin between here and start_watchers.
    if (!watchers.is_current(generation)) {
        logging::info(kTarget, "activation superseded before the watcher start; the latest activation starts the watchers",
                      {{"project_id", project_id}});
        return {};
    }

    auto inputs = inputs_or_empty(*state, project_id, **root);
    auto [worktree_sender, worktree_receiver] = core::make_unbounded_channel<WorktreeList>();
    services::monitor::WatcherStart start;
    start.project_id = project_id;
    start.root = **root;
    start.artifact_paths = std::move(inputs.artifact_paths);
    start.generation = generation;
    start.workers = workers;
    start.git_seed = inputs.git_cursor;
    start.git_poll_period = services::vcs::git_poll_period();
    // The git monitor holds the only sender: once it stops, the republish worker ends.
    start.worktree_republish = services::vcs::WorktreeRepublish{
        std::move(inputs.worktrees),
        [sender = std::move(worktree_sender)](WorktreeList list) mutable { return sender.send(std::move(list)); }};
    // The result is kept rather than returned at once: the republish worker is spawned whatever it
    // says, and an error waits until the manifest and the sync engine have had their turn.
    auto started = watchers.start_watchers(std::move(start), state->change_channels->change_sender());
    republish_on_worktree_changes(*workers, state, project_id, std::move(worktree_receiver));
    // Being overtaken is not an error. Leaving here keeps the active id, the manifest and the sync
    // engine untouched by the older call.
    if (started && *started == services::monitor::StartOutcome::Superseded) return {};
    // A newer activation may have replaced this set already; the id follows the running watchers.
    if (started && watchers.active_project_id() == project_id) state->projects->set_active(project_id);

    if (auto synced = manifest::sync_from_state(*state); !synced) {
        logging::warn(kTarget, "manifest sync after project switch failed (non-fatal)", {{"error", synced.error().to_string()}});
    }
    spawn_sync_engine_if_shared(*state, project_id);
    if (!started) return fail(started.error());
    return {};
}

services::projects::ActiveProjectService::Activation make_project_activation(std::weak_ptr<app::AppState> state,
                                                                             std::shared_ptr<core::WorkerSet> workers) {
    // Locking per call gives `live` a share in the state for the whole activation, so it cannot be
    // destroyed halfway. The workers are captured as an owning pointer.
    return [state = std::move(state), workers = std::move(workers)](const std::string& project_id,
                                                                    const WindowEvents& events) -> Result<void> {
        auto live = state.lock();
        if (!live) return fail(AppError::unavailable("the program is shutting down"));
        return activate_project(live, workers, project_id, events);
    };
}

}  // namespace kestrune::ipc
