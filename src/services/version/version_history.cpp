#include "services/version/version_history.hpp"

#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/context_nodes.hpp"
#include "db/queries/entity_projects.hpp"
#include "db/rollback/snapshot_read.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::services::version {

namespace {

#define KESTRUNE_ENTITY_EVENTS                                                                                  \
    "SELECT id, timestamp, entity_type, entity_id, event_type, field_changed, old_value, new_value, actor, " \
    "actor_detail, snapshot_id, op_id FROM spec_event WHERE entity_type = ?1 AND entity_id = ?2 ORDER BY id DESC"

constexpr std::string_view kAllEntityEvents = KESTRUNE_ENTITY_EVENTS;
// SQLite reads a negative LIMIT as no limit: the caller's value goes through unchanged.
constexpr std::string_view kLimitedEntityEvents = KESTRUNE_ENTITY_EVENTS " LIMIT ?3";

#undef KESTRUNE_ENTITY_EVENTS

AppError poisoned_lock() { return AppError::other(std::string(core::kPoisonedLockText)); }

db::rows::StepOutcome<SpecEvent, AppError> next_event(db::Statement& statement) {
    return db::rows::step_wrapped<SpecEvent>(statement, [](const db::Statement& row) {
        db::rows::RowReader r(row);
        SpecEvent item{r.integer(0),       r.text(1),          r.text(2),          r.text(3),
                       r.text(4),          r.optional_text(5), r.optional_text(6), r.optional_text(7),
                       r.text(8),          r.text(9),          r.optional_integer(10), r.optional_text(11)};
        return r.finish(std::move(item));
    });
}

// The entity's `spec_event` rows, newest id first, cut only when a limit is given.
Result<std::vector<SpecEvent>> list_entity_spec_events(db::Connection& version, const std::string& entity_type,
                                                       const std::string& entity_id,
                                                       std::optional<std::int64_t> limit) {
    if (!limit) return db::rows::select_rows(version, kAllEntityEvents, next_event, entity_type, entity_id);
    return db::rows::select_rows(version, kLimitedEntityEvents, next_event, entity_type, entity_id, *limit);
}

Result<std::vector<SpecEvent>> read_entity_events(VersionDb& version_db, const EventsFilter& filter) {
    auto conn = version_db.lock();
    if (!conn) return fail(poisoned_lock());
    return list_entity_spec_events(***conn, filter.entity_type, filter.entity_id, filter.limit);
}

// In the agent's project and not part of a retired context node. Both lookups run whatever the
// first found, so an outsider learns nothing from how the refusal was reached.
Result<bool> visible_to_project(db::Connection& main_db, const std::string& scope_project_id,
                                const EventsFilter& filter) {
    auto project = db::queries::project_id_of_entity(main_db, filter.entity_type, filter.entity_id);
    if (!project) return fail(std::move(project.error()));
    const bool in_scope = *project && **project == scope_project_id;
    auto retired = db::queries::belongs_to_inactive_node(main_db, filter.entity_type, filter.entity_id);
    if (!retired) return fail(std::move(retired.error()));
    return in_scope && !*retired;
}

}  // namespace

Result<std::vector<SpecEventView>> entity_events(db::DbMutex& main_db, VersionDb& version_db,
                                                 const EventsFilter& filter) {
    auto events = read_entity_events(version_db, filter);
    if (!events) return fail(std::move(events.error()));

    std::set<std::string> op_ids;
    for (const auto& event : *events) {
        if (event.op_id) op_ids.insert(*event.op_id);
    }
    std::set<std::string> verified;
    {
        // Taken even for an empty list: the lock's holders see the same order of work either way.
        auto conn = db::lock_db(main_db, kGetEventsLabel);
        if (!conn) return fail(std::move(conn.error()));
        if (!op_ids.empty()) {
            auto found = db::queries::verified_op_ids(**conn, op_ids);
            if (!found) return fail(std::move(found.error()));
            verified = std::move(*found);
        }
    }

    std::vector<SpecEventView> views;
    views.reserve(events->size());
    for (auto& event : *events) {
        const bool is_verified = event.op_id && verified.contains(*event.op_id);
        views.push_back({std::move(event), is_verified});
    }
    return views;
}

Result<std::vector<SpecEvent>> entity_events_in_project(db::DbMutex& main_db, VersionDb& version_db,
                                                        const std::string& scope_project_id,
                                                        const EventsFilter& filter) {
    {
        auto conn = db::lock_db(main_db, kGetEventsMcpLabel);
        if (!conn) return fail(std::move(conn.error()));
        auto visible = visible_to_project(**conn, scope_project_id, filter);
        if (!visible) return fail(std::move(visible.error()));
        if (!*visible) {
            return fail(AppError::not_found(fmt::format("{} {} not found", filter.entity_type, filter.entity_id)));
        }
    }
    return read_entity_events(version_db, filter);
}

Result<std::vector<db::queries::SpecSnapshot>> list_snapshots(VersionDb& version_db) {
    auto conn = version_db.lock();
    if (!conn) return fail(poisoned_lock());
    return db::queries::list_spec_snapshots(***conn);
}

Result<db::queries::SpecSnapshot> create_snapshot(VersionDb& version_db, const std::string& project_state,
                                                  const std::string& trigger,
                                                  const std::optional<std::string>& label) {
    // A body no rollback can read back is refused before it is stored, and read before the lock:
    // a large text keeps no other writer of the version history waiting.
    if (auto readable = db::rollback::read_snapshot_state(project_state); !readable) {
        return fail(std::move(readable.error()));
    }
    auto conn = version_db.lock();
    if (!conn) return fail(poisoned_lock());
    auto id = db::queries::insert_spec_snapshot(***conn, project_state, trigger, label);
    if (!id) return fail(std::move(id.error()));
    return db::queries::load_spec_snapshot(***conn, *id);
}

}  // namespace kestrune::services::version
