/*
 * Resumes the engines of linked projects at startup. It lists the project ids under one hold of
 * the database lock, then takes the lock again for each project to check it and build its
 * configuration. The starter is called with that hold released. A failure on one project is logged
 * and skips only that project, while a failure to get the list ends the sweep with nothing
 * started.
 */
#include "sync/engine/startup_sweep.hpp"

#include <vector>

#include "db/lock_guard.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_state.hpp"
#include "logging/log.hpp"
#include "sync/engine_registry.hpp"

namespace kestrune::sync::engine {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::sync::engine::startup_sweep";
constexpr const char* kHolder = "startup_sweep::sweep";

// An empty list stands for failure as well as for no projects; the warning logged here is the only
// difference.
std::vector<std::string> synced_projects(db::DbMutex& db) {
    auto held = db::db_lock_guard(db, kHolder);
    if (held.poisoned) {
        logging::warn(kTarget, "db lock poisoned; skipping startup sync-engine sweep",
                      {{"error", std::string(core::kPoisonedLockText)}});
        return {};
    }
    auto ids = db::queries::list_synced_project_ids(*held.guard);
    if (!ids) {
        logging::warn(kTarget, "failed to query sync_state for startup sweep", {{"error", ids.error().to_string()}});
        return {};
    }
    return std::move(*ids);
}

// Under one hold: unlinks an orphan, else reads the configuration; none when nothing is to start.
std::optional<EngineConfig> checked_config(db::DbMutex& db, const std::string& project_id,
                                           const std::optional<std::string>& gateway_url) {
    auto held = db::db_lock_guard(db, kHolder);
    if (held.poisoned) {
        logging::warn(kTarget, "db lock poisoned; skipping this project in startup sweep",
                      {{"error", std::string(core::kPoisonedLockText)}, {"project_id", project_id}});
        return std::nullopt;
    }
    db::Connection& connection = *held.guard;
    auto orphan = db::queries::sync_state_is_orphan(connection, project_id);
    // An inner none counts as not orphaned, so only a definite true leads to unlinking.
    if (orphan && orphan->value_or(false)) {
        if (auto unlinked = db::queries::unlink_sync_rows(connection, project_id); !unlinked) {
            // A failed unlink is stored as the check's own error, so it reaches the warning below
            // and the project is not started.
            orphan = fail(std::move(unlinked.error()));
        } else {
            logging::warn(kTarget, "startup sweep: unlinked a sync_state row whose project was deleted",
                          {{"project_id", project_id}});
            return std::nullopt;
        }
    }
    if (!orphan) {
        logging::warn(kTarget, "failed to check for an orphaned sync_state row in startup sweep",
                      {{"error", orphan.error().to_string()}, {"project_id", project_id}});
        return std::nullopt;
    }
    // Tested only after the orphan step, so leftover rows are unlinked even when no gateway is
    // configured.
    if (!gateway_url) return std::nullopt;
    auto config = resolve_engine_config(connection, project_id, *gateway_url);
    if (!config) {
        logging::warn(kTarget, "failed to resolve engine config in startup sweep",
                      {{"error", config.error().to_string()}, {"project_id", project_id}});
        return std::nullopt;
    }
    // May still be none without a warning, when the project has no cloud id.
    return std::move(*config);
}

}  // namespace

// Has three outcomes: an error when a query fails, an empty optional when the project has no cloud
// id, and otherwise a full configuration. Callers must test both layers before using the value.
Result<std::optional<EngineConfig>> resolve_engine_config(db::Connection& connection, std::string_view project_id,
                                                          std::string_view gateway_url) {
    auto cloud_id = db::queries::read_cloud_project_id(connection, project_id);
    if (!cloud_id) return fail(std::move(cloud_id.error()));
    // Returning before the device id is ensured means a project without a cloud id never causes
    // that call.
    if (!*cloud_id) return std::optional<EngineConfig>{};
    auto device_id = db::queries::ensure_device_id(connection);
    if (!device_id) return fail(std::move(device_id.error()));
    EngineConfig config;
    config.project_id = std::string(project_id);
    config.cloud_project_id = std::move(**cloud_id);
    config.gateway_url = std::string(gateway_url);
    config.device_id = std::move(*device_id);
    return std::optional<EngineConfig>{std::move(config)};
}

void startup_sweep(db::DbMutex& db, EngineRegistry& registry, const std::optional<std::string>& gateway_url,
                   const EngineStarter& start) {
    for (const auto& project_id : synced_projects(db)) {
        // A project whose engine already runs is passed over before its rows are looked at, so the
        // sweep neither unlinks it nor starts a second engine.
        if (registry.engine_running(project_id)) continue;
        auto config = checked_config(db, project_id, gateway_url);
        if (!config) continue;
        start(std::move(*config));
        logging::info(kTarget, "resumed sync engine at startup", {{"project_id", project_id}});
    }
}

}  // namespace kestrune::sync::engine
