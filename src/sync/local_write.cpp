/*
 * Turns one requested write of a synced row into an operation and applies it. Create, update,
 * remove and domain each wrap their builder in a callback and pass it to a shared path, which gets
 * the version-history connection, opens a transaction on the caller's main connection, runs the
 * callback and hands the result to the apply step. That order matters: the callback takes the
 * device counter, so it has to run once the transaction is open. Errors travel back as failed
 * results, and leaving early drops the open transaction.
 */
#include "sync/local_write.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/queries/sync_ops.hpp"
#include "sync/apply_notify.hpp"
#include "sync/entities.hpp"
#include "sync/entity_events.hpp"
#include "sync/op_builders.hpp"

namespace kestrune::sync {

namespace {

// The version-history connection held for one write; none when there is no version history.
struct VersionHold {
    // Engaged only when this write took the lock itself; with a caller's hold it stays empty and
    // just the pointer below is set.
    std::optional<LocalWriteRoad::VersionDb::Guard> guard;
    db::Connection* connection = nullptr;
};

// How a write reaches the version history: through its own hold of the lock, or through the
// connection a caller's hold already gives.
struct VersionAccess {
    LocalWriteRoad::VersionDb* version_db = nullptr;
    // Kept apart from the pointer because a null `held_connection` has a meaning of its own: the
    // caller holds the lock and there is no version history, so locking must still be skipped.
    bool held = false;
    db::Connection* held_connection = nullptr;
};

// Three outcomes: the caller's connection with no locking, an empty hold when there is no version
// database, or a fresh lock. A poisoned lock fails the write before its transaction begins.
Result<VersionHold> hold_version_db(const VersionAccess& access) {
    VersionHold hold;
    if (access.held) {
        hold.connection = access.held_connection;
        return hold;
    }
    auto* version_db = access.version_db;
    if (!version_db) return hold;
    auto guard = version_db->lock();
    if (!guard) return fail(AppError::other(std::string(core::kPoisonedLockText)));
    // The raw pointer is read before the guard moves into the hold; it points at the connection
    // the mutex's unique_ptr owns, so moving the guard leaves it valid.
    hold.connection = (**guard).get();
    hold.guard.emplace(std::move(*guard));
    return hold;
}

// Only the kind's device-only columns may ride along an update.
Result<void> check_local_columns(std::string_view entity, std::span<const LocalColumn> columns) {
    const auto own = local_only_columns(entity);
    for (const auto& [name, _] : columns) {
        // The names are compared exactly, and one unknown name refuses the whole update. An empty
        // span passes.
        const bool known = std::any_of(own.begin(), own.end(), [&](const ExtraColumn& c) { return c.first == name; });
        if (!known) return fail(AppError::invalid(fmt::format("{}: {} is not a column this device keeps", entity, name)));
    }
    return {};
}

// How the device-only columns of an update are written: inside the operation's transaction, or on
// their own when the update records nothing.
struct UpdateColumns {
    // May be null only while `columns` is empty, since both places that dereference it test
    // `columns` first.
    const RowSpec* spec = nullptr;
    std::string_view entity_id;
    std::span<const LocalColumn> columns;
};

// The path shared by the four kinds of write. `build` returns an operation, nothing (no difference
// to record), or an error. `version` is declared before `transaction`, so on every return the
// transaction is closed first and the version-history hold is let go after it.
template <typename Build>
Result<WriteResult> build_and_apply(db::Connection& held, const VersionAccess& version_db,
                                    const std::filesystem::path& data_dir, EntityEvents* events,
                                    std::span<const LocalColumn> local_columns, Build build,
                                    const UpdateColumns& update_columns = {}, AlongsideWrite alongside = {}) {
    auto version = hold_version_db(version_db);
    if (!version) return fail(version.error());
    // The device counter the build takes commits with the operation it numbers: one sync to disk
    // for the write. A build or an operation that fails gives the counter value back with it.
    auto transaction = db::queries::ApplyTransaction::begin(held);
    if (!transaction) return fail(transaction.error());
    Result<std::optional<LocalOp>> op = build();
    if (!op) return fail(op.error());
    // Only an update can arrive here without an operation, because the other three builders pass
    // through `some`. Device-only columns may still have changed, so they are patched and
    // committed alone, and the answer says `recorded` false.
    if (!*op) {
        if (!update_columns.columns.empty()) {
            auto written = db::queries::patch_columns(held, *update_columns.spec, update_columns.entity_id,
                                                      update_columns.columns);
            if (!written) return fail(written.error());
        }
        if (auto committed = transaction->commit(); !committed) return fail(committed.error());
        return WriteResult{};
    }
    // The context carries the open transaction along, so this function commits only on the path
    // above, where there is no operation to apply.
    ApplyContext context{data_dir, held, version->connection, std::move(alongside), &*transaction};
    if (!update_columns.columns.empty()) {
        // Puts the column patch in the same transaction as the row change. It replaces nothing, as
        // `update` passes no `alongside` of its own. Capturing by reference is enough because
        // `update_columns` lives until this call returns.
        context.alongside = [&update_columns](db::Connection& connection) {
            return db::queries::patch_columns(connection, *update_columns.spec, update_columns.entity_id,
                                              update_columns.columns);
        };
    }
    // `local_columns` is filled by creates alone; an update's device-only columns come through
    // `update_columns` instead.
    auto outcome = local_columns.empty() ? apply_and_notify(context, **op, events)
                                         : apply_and_notify_with_local_columns(context, **op, events, local_columns);
    if (!outcome) return fail(outcome.error());
    // The id is moved out last, after the apply step has finished reading the operation.
    return WriteResult{true, std::move((*op)->op_id), *outcome};
}

// Fits a builder that gives an operation or an error to the optional result `build_and_apply`
// expects, so such a write never looks like "nothing to record".
Result<std::optional<LocalOp>> some(Result<LocalOp> op) {
    if (!op) return fail(op.error());
    return std::optional<LocalOp>{std::move(*op)};
}

}  // namespace

LocalWriteRoad::LocalWriteRoad(std::shared_ptr<EntityEvents> events, VersionDb* version_db,
                               std::filesystem::path data_dir)
    : events_(std::move(events)), version_db_(version_db), data_dir_(std::move(data_dir)) {}

Result<WriteResult> LocalWriteRoad::create(db::Connection& held, std::string_view project_id, std::string_view entity,
                                           nlohmann::json row, WriteActor actor,
                                           std::span<const LocalColumn> local_columns, AlongsideWrite alongside) const {
    const VersionAccess version{version_db_, version_held_, held_version_};
    // The callback moves `row` away, so it may run only once; `build_and_apply` calls it a single
    // time.
    return build_and_apply(held, version, data_dir_, events_.get(), local_columns, [&] {
        return some(build_create_op(held, project_id, entity, std::move(row), actor.kind, actor.detail));
    }, {}, std::move(alongside));
}

Result<WriteResult> LocalWriteRoad::update(db::Connection& held, std::string_view project_id, std::string_view entity,
                                           std::string_view entity_id, nlohmann::json new_values, nlohmann::json base,
                                           WriteActor actor, std::span<const LocalColumn> local_columns) const {
    UpdateColumns update_columns;
    if (!local_columns.empty()) {
        // The kind is checked before its spec is looked up, since the spec pointer is dereferenced
        // later without a null test. Both checks come before any lock or transaction, so a refused
        // column costs nothing to undo.
        if (auto known = ensure_known_entity(entity); !known) return fail(known.error());
        if (auto checked = check_local_columns(entity, local_columns); !checked) return fail(checked.error());
        update_columns = UpdateColumns{row_spec_for(entity), entity_id, local_columns};
    }
    const VersionAccess version{version_db_, version_held_, held_version_};
    return build_and_apply(held, version, data_dir_, events_.get(), {}, [&] {
        return build_update_op(held, project_id, entity, entity_id, std::move(new_values), std::move(base), actor.kind,
                               actor.detail);
    }, update_columns);
}

Result<WriteResult> LocalWriteRoad::remove(db::Connection& held, std::string_view project_id, std::string_view entity,
                                           std::string_view entity_id, WriteActor actor) const {
    const VersionAccess version{version_db_, version_held_, held_version_};
    return build_and_apply(held, version, data_dir_, events_.get(), {}, [&] {
        return some(build_delete_op(held, project_id, entity, entity_id, actor.kind, actor.detail));
    });
}

Result<WriteResult> LocalWriteRoad::domain(db::Connection& held, std::string_view project_id, std::string_view entity,
                                           std::string_view entity_id, std::string_view name, nlohmann::json args,
                                           WriteActor actor) const {
    const VersionAccess version{version_db_, version_held_, held_version_};
    return build_and_apply(held, version, data_dir_, events_.get(), {}, [&] {
        return some(build_domain_op(held, project_id, entity, entity_id, name, std::move(args), actor.kind, actor.detail));
    });
}

// Copies the road and changes only how it reaches the version history; events, version database
// and data directory stay shared with the original.
LocalWriteRoad LocalWriteRoad::holding_version(db::Connection* held_version) const {
    LocalWriteRoad road(events_, version_db_, data_dir_);
    road.version_held_ = true;
    road.held_version_ = held_version;
    return road;
}

Result<std::optional<nlohmann::json>> LocalWriteRoad::read_row(db::Connection& held, std::string_view entity,
                                                               std::string_view entity_id) const {
    if (auto known = ensure_known_entity(entity); !known) return fail(known.error());
    auto row = read_row_json(held, *row_spec_for(entity), entity_id);
    // Booleans are converted only when a row was found; an error or an absent row is returned as
    // it came. Without this step a base would differ in form from the JSON booleans writers pass,
    // and `update` compares the two.
    if (row && *row) coerce_bool_columns(**row, bool_columns(entity));
    return row;
}

}  // namespace kestrune::sync
