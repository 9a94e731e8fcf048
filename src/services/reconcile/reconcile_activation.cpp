/*
 * Wraps a project's activation so that a reconciliation runs first, on the calling thread, and its
 * outcome is announced; the wrapped activation then runs whatever came of that, and its result is
 * the one the caller gets.
 */
#include "services/reconcile/reconcile_activation.hpp"

#include "logging/log.hpp"
#include "services/reconcile/reconcile.hpp"

namespace kestrune::services::reconcile {

namespace {
constexpr std::string_view kTarget = "kestrune_lib::services::startup_reconciler";

// A failure ends here as a log entry and never reaches the activation. `db` is dereferenced at
// once, so it must not be null.
void catch_up(const std::shared_ptr<db::DbMutex>& db, const monitor::RegistryHandle& registry,
              const Announce& announce, const std::string& project_id) {
    auto root = monitor::resolve_project_root(*db, registry, project_id);
    if (!root || !*root) {
        // A lookup that succeeds but finds no root is skipped silently; only a failed lookup is
        // logged.
        if (!root) {
            logging::warn(kTarget, "start-up reconciliation skipped: project folder unknown",
                          {{"project_id", project_id}, {"error", root.error().to_string()}});
        }
        return;
    }
    auto outcome = reconcile_project_once(db, project_id, **root);
    if (!outcome) {
        logging::warn(kTarget, "start-up reconciliation failed; nothing was recorded",
                      {{"project_id", project_id}, {"error", outcome.error().to_string()}});
        return;
    }
    // A Noop outcome is announced as well.
    if (announce) announce(kReconciledEvent, outcome_json(*outcome));
}
}  // namespace

projects::ActiveProjectService::Activation reconciling_activation(projects::ActiveProjectService::Activation watch,
                                                                  std::shared_ptr<db::DbMutex> db,
                                                                  monitor::RegistryHandle registry, Announce announce) {
    return [watch = std::move(watch), db = std::move(db), registry = std::move(registry),
            announce = std::move(announce)](const std::string& project_id) -> Result<void> {
        if (db) catch_up(db, registry, announce, project_id);
        // An empty `watch` counts as a successful activation.
        return watch ? watch(project_id) : Result<void>{};
    };
}

}  // namespace kestrune::services::reconcile
