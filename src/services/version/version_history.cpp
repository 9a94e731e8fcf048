/*
 * Reads and writes the version history by pairing two databases: change events and snapshots come
 * from the version database, while project membership, verification and the current plan come from
 * the main one. Each function takes a lock, finishes its queries under it and lets it go before
 * taking the other, so two operations cannot deadlock on the pair. Failures travel up as the error
 * of the step that failed, and later steps do not run. Storing a snapshot checks its text first,
 * then inserts, notifies and reads the row back under one hold of the version lock.
 */
#include "services/version/version_history.hpp"

#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "services/snapshots/plan_snapshot.hpp"
#include "services/snapshots/snapshot_taker.hpp"
#include "sync/entity_events.hpp"
#include "db/queries/context_nodes.hpp"
#include "db/queries/entity_projects.hpp"
#include "db/queries/project_history.hpp"
#include "db/queries/spec_events.hpp"
#include "db/rollback/snapshot_read.hpp"

namespace kestrune::services::version {

namespace {

AppError poisoned_lock() { return AppError::other(std::string(core::kPoisonedLockText)); }

// Shared by both event readers. The lock guard lives until the return, so the version mutex is
// free again before a caller takes the main lock.
Result<std::vector<SpecEvent>> read_entity_events(VersionDb& version_db, const EventsFilter& filter) {
    auto conn = version_db.lock();
    if (!conn) return fail(poisoned_lock());
    return db::queries::list_entity_spec_events(***conn, filter.entity_type, filter.entity_id, filter.limit);
}

// In the agent's project and not part of a retired context node. Both lookups run whatever the
// first found, so an outsider learns nothing from how the refusal was reached.
Result<bool> visible_to_project(db::Connection& main_db, const std::string& scope_project_id,
                                const EventsFilter& filter) {
    // An entity without a project row gives an empty optional here, not an error. It then counts
    // as out of scope, so the caller answers a missing entity and another project's entity with
    // the same NotFound.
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
    // The events must come first, since their operation ids are the input of the lookup in the
    // main database.
    auto events = read_entity_events(version_db, filter);
    if (!events) return fail(std::move(events.error()));

    // A set, so an operation that caused several events is looked up once: events with the ids a,
    // none, a give the single id a.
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
            // Moved out of the block so that the marks can be set after the main lock is released.
            verified = std::move(*found);
        }
    }

    std::vector<SpecEventView> views;
    views.reserve(events->size());
    for (auto& event : *events) {
        // Worked out before the event is moved into its view, because the move may empty `op_id`.
        // An event without an operation id is unverified.
        const bool is_verified = event.op_id && verified.contains(*event.op_id);
        views.push_back({std::move(event), is_verified});
    }
    return views;
}

Result<std::vector<SpecEvent>> entity_events_in_project(db::DbMutex& main_db, VersionDb& version_db,
                                                        const std::string& scope_project_id,
                                                        const EventsFilter& filter) {
    {
        // The inner block ends the main lock before the version lock is taken. The visibility
        // check also comes before any event is read, so a refused agent costs no history query.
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

Result<db::queries::SpecSnapshotRows> open_snapshot_list(VersionDb& version_db) {
    // Copied out of the locked block, as the connection may be used only under the mutex while the
    // name is needed after it.
    std::string file;
    {
        auto conn = version_db.lock();
        if (!conn) return fail(poisoned_lock());
        // An empty pointer inside the lock means that no connection is open. It is reported as
        // Unavailable, apart from the poisoned lock above and the missing file name below.
        if (!**conn) return fail(AppError::unavailable("the version history database is not open"));
        file = (**conn)->main_file_name();
    }
    if (file.empty()) return fail(AppError::unavailable("the version history database has no file to list from"));
    return db::queries::SpecSnapshotRows::open(file);
}

Result<std::string> current_plan_state(db::DbMutex& main_db) {
    // Held while the body is captured, so no other holder of this lock can change the plan halfway
    // through.
    auto conn = db::lock_db(main_db, kCurrentPlanLabel);
    if (!conn) return fail(std::move(conn.error()));
    return snapshots::capture_plan_body(**conn);
}

Result<db::queries::SpecSnapshot> create_snapshot(VersionDb& version_db, sync::EntityEvents* events,
                                                  const std::string& project_state, const std::string& trigger,
                                                  const std::optional<std::string>& label) {
    // A body no rollback can read back is refused before it is stored, and read before the lock:
    // a large text keeps no other writer of the version history waiting.
    if (auto readable = db::rollback::read_snapshot_state(project_state); !readable) {
        return fail(std::move(readable.error()));
    }
    // One hold covers both the insert and the read back, so another user of this mutex cannot
    // alter or remove the row between them.
    auto conn = version_db.lock();
    if (!conn) return fail(poisoned_lock());
    auto id = db::queries::insert_spec_snapshot(***conn, project_state, trigger, label);
    if (!id) return fail(std::move(id.error()));
    // Reached only after a successful insert, so a refused trigger or failed write announces
    // nothing.
    if (events) {
        const std::string entities[] = {std::string(snapshots::kSnapshotEntity)};
        events->notify("", entities);
    }
    // Read back instead of assembled from the arguments, so the caller gets the row as the
    // database holds it.
    return db::queries::load_spec_snapshot(***conn, *id);
}

}  // namespace kestrune::services::version
