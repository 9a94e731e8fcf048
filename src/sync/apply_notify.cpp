#include "sync/apply_notify.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/queries/sync_ops.hpp"
#include "logging/log.hpp"
#include "sync/engine_registry.hpp"
#include "sync/entity_events.hpp"

namespace kestrune::sync {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::sync::apply::apply_notify";

bool moves_active_task(std::string_view entity) { return entity == "task" || entity == "phase"; }

// The project's active task for the before/after comparison; none when it cannot be read.
std::optional<std::optional<std::string>> read_active_task(db::Connection& connection, std::string_view project_id) {
    auto active = db::queries::read_active_task_id(connection, project_id);
    if (!active) {
        logging::warn(kTarget, "could not read active_task_id for entities-changed",
                      {{"error", active.error().to_string()}, {"project_id", project_id}});
        return std::nullopt;
    }
    return std::move(*active);
}

std::vector<std::string> announced_names(const LocalOp& op) {
    std::vector<std::string> names{op.entity};
    if (op.entity == "phase" && op.kind == OpKind::Delete) names.emplace_back("task");
    return names;
}

// After the operation's commit: announce, then wake the engine of a shared project.
void after_commit(db::Connection& connection, const LocalOp& op, EntityEvents* events, std::vector<std::string> names) {
    // Inside a caller's transaction the write is not yet readable by the page: told now, the page
    // would read the old rows and hear nothing more. It is told once that transaction ends.
    if (events) {
        connection.after_transaction(
            [events, project_id = op.project_id, names = std::move(names)] { events->notify(project_id, names); });
    }
    auto shared = db::queries::project_is_synced(connection, op.project_id);
    if (!shared) {
        logging::warn(kTarget, "could not read sync_state after a committed write; the sync engine was not woken",
                      {{"error", shared.error().to_string()}, {"project_id", op.project_id}, {"op_id", op.op_id}});
        return;
    }
    // A write inside a caller's transaction (a receipt's savepoint, a worker's batch) is not yet
    // visible to the engine's own connection: woken now, it would find nothing and sleep until its
    // periodic drain. It is woken once that transaction ends.
    if (*shared) connection.after_transaction([project_id = op.project_id] { nudge_engine(project_id); });
}

}  // namespace

namespace {
struct Nudger {
    std::mutex mutex;
    std::weak_ptr<EngineRegistry> registry;
};
Nudger& nudger() {
    static Nudger shared;
    return shared;
}
}  // namespace

void install_engine_nudger(std::weak_ptr<EngineRegistry> registry) {
    std::lock_guard lock(nudger().mutex);
    nudger().registry = std::move(registry);
}

void nudge_engine(std::string_view project_id) {
    std::shared_ptr<EngineRegistry> registry;
    {
        std::lock_guard lock(nudger().mutex);
        registry = nudger().registry.lock();
    }
    if (registry) registry->nudge_engine(std::string(project_id));
}

Result<ApplyOutcome> apply_and_notify(const ApplyContext& context, const LocalOp& op, EntityEvents* events) {
    std::optional<std::optional<std::string>> active_before;
    if (moves_active_task(op.entity)) active_before = read_active_task(context.db, op.project_id);
    auto outcome = apply_local_op(context, op, false);
    if (!outcome) return outcome;
    if (*outcome == ApplyOutcome::Skipped) return outcome;
    auto names = announced_names(op);
    if (active_before) {
        if (auto active_after = read_active_task(context.db, op.project_id); active_after && *active_after != *active_before) {
            names.emplace_back("active_ticket");
        }
    }
    after_commit(context.db, op, events, std::move(names));
    return outcome;
}

Result<ApplyOutcome> apply_and_notify_with_local_columns(const ApplyContext& context, const LocalOp& op,
                                                         EntityEvents* events,
                                                         std::span<const ExtraColumn> local_columns) {
    auto outcome = apply_local_op(context, op, false, local_columns);
    if (!outcome) return outcome;
    if (*outcome == ApplyOutcome::Skipped) return outcome;
    after_commit(context.db, op, events, announced_names(op));
    return outcome;
}

}  // namespace kestrune::sync
