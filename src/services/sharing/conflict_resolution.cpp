/*
 * Settles one sync conflict under a single hold of two locks. `resolve_conflict` reads the
 * conflict and its place, runs the checks on them, lets `run_action` do the chosen write over a
 * road made for this hold, and last marks the conflict resolved. Any step that fails returns at
 * once, so the marking is reached only after the action succeeded.
 */
#include "services/sharing/conflict_resolution.hpp"

#include <optional>

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/sync_ops.hpp"

namespace kestrune::services::sharing {

namespace {

// The `unexpected` made here converts into a `ResolveResult` of whatever value type, so the void,
// bool and place results share this one wrapper.
std::unexpected<ResolveFailure> failed(AppError error) {
    return std::unexpected<ResolveFailure>(std::move(error));
}

// The place of a conflict just read under the same hold; its absence is the database's to
// explain, never the developer's.
ResolveResult<db::queries::ConflictPlace> conflict_place(db::Connection& connection, std::string_view id) {
    auto place = db::queries::read_conflict_place(connection, id);
    if (!place) {
        const AppError& error = place.error();
        return failed(AppError::internal(error.database() ? error.database()->message : error.payload_text()));
    }
    if (!*place) return failed(AppError::internal("query returned no rows"));
    return std::move(**place);
}

ResolveResult<void> require_maintainer(db::Connection& connection, const std::string& project_id) {
    auto role = db::queries::read_role_cache(connection, project_id);
    if (!role) return failed(std::move(role.error()));
    if (!may_resolve_conflicts(*role)) {
        return std::unexpected<ResolveFailure>(
            RefusedResolve{ResolveRefusal::NotPermitted, "Only maintainers can resolve sync conflicts."});
    }
    return {};
}

// Relies on `validate_conflict_action` having passed: an unknown name would fall through to false
// and the conflict would be closed with nothing written. An action that writes therefore needs its
// own branch here.
ResolveResult<bool> run_action(const ConflictActionContext& context, std::string_view action,
                               const Conflict& conflict) {
    if (action == "restore_mine") return restore_mine_field(context, conflict);
    if (action == "restore") return restore_deleted_row(context, conflict);
    return false;  // keep_theirs, leave_deleted, dismiss: the conflict is only closed
}

}  // namespace

ResolveResult<bool> resolve_conflict(const ConflictResolver& resolver, std::string_view conflict_id,
                                     std::string_view action, sync::WriteActor actor) {
    auto held = db::lock_db(resolver.db, kResolveConflictLabel);
    if (!held) return failed(std::move(held.error()));
    db::Connection& connection = **held;
    // Declared outside the block so that the version-history lock lasts until the function
    // returns, and after `held` so that it is released before the main lock.
    std::optional<sync::LocalWriteRoad::VersionDb::Guard> version_hold;
    db::Connection* version_connection = nullptr;
    if (resolver.version_db) {
        auto guard = resolver.version_db->lock();
        if (!guard) return failed(AppError::internal(std::string(core::kPoisonedLockText)));
        // Read before the guard is moved from on the next line. It may be null, which means that
        // no history is open.
        version_connection = (**guard).get();
        version_hold.emplace(std::move(*guard));
    }

    auto conflict = db::queries::read_conflict(connection, conflict_id);
    if (!conflict) return failed(std::move(conflict.error()));
    if (!*conflict) return failed(AppError::not_found(fmt::format("conflict not found: {}", conflict_id)));
    // `context` below only views this `project_id`, so `place` has to stay alive and unchanged
    // until the action has run.
    auto place = conflict_place(connection, conflict_id);
    if (!place) return std::unexpected(std::move(place.error()));
    if (auto permitted = require_maintainer(connection, place->project_id); !permitted) {
        return std::unexpected(std::move(permitted.error()));
    }
    if (auto valid = validate_conflict_action(action, (*conflict)->kind); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    // Whatever status is not exactly "pending" counts as resolved.
    if (place->status != "pending") {
        return failed(AppError::conflict(fmt::format("conflict {} is already resolved", conflict_id)));
    }

    const sync::LocalWriteRoad road = resolver.road->holding_version(version_connection);
    const ConflictActionContext context{connection, version_connection, road, place->project_id, actor};
    auto op_built = run_action(context, action, **conflict);
    // Tests whether the action failed, not what it answered: a held false (nothing needed writing)
    // passes, the conflict is still marked, and false is returned at the end.
    if (!op_built) return op_built;
    if (auto marked = db::queries::mark_conflict_resolved(connection, conflict_id); !marked) {
        return failed(std::move(marked.error()));
    }
    return *op_built;
}

}  // namespace kestrune::services::sharing
