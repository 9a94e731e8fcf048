/*
 * Applies the sequenced operations above a snapshot's number again over the rows rebuilt from it.
 * Each operation runs in its own savepoint: one that cannot be applied is undone and set aside
 * with a reason, while a database or file failure ends the whole replay. Temporary triggers keep
 * the conflict table still while operations run, and come off before the skipped ones are written
 * there as integrity conflicts. The outcome hands back the operations that took effect, each with
 * the row from before it, and the number applied.
 */
#include "sync/engine/snapshot_replay.hpp"

#include <span>
#include <string>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/queries/sync_conflicts.hpp"
#include "logging/log.hpp"
#include "sync/apply.hpp"
#include "sync/engine/intake_op.hpp"

namespace kestrune::sync::engine {

namespace {

constexpr std::string_view kReplayTarget = "kestrune_lib::services::sync::engine::snapshot::replay";

// RAISE(IGNORE) in a BEFORE trigger drops the row's write without an error, so code that records a
// conflict while applying an operation goes on undisturbed. The leading drops clear leftovers,
// since temp triggers last as long as the connection.
constexpr std::string_view kCreateTriggers =
    "DROP TRIGGER IF EXISTS temp.snapshot_replay_no_conflict_insert;"
    "DROP TRIGGER IF EXISTS temp.snapshot_replay_no_conflict_update;"
    "CREATE TEMP TRIGGER snapshot_replay_no_conflict_insert BEFORE INSERT ON sync_conflict BEGIN SELECT RAISE(IGNORE); END;"
    "CREATE TEMP TRIGGER snapshot_replay_no_conflict_update BEFORE UPDATE ON sync_conflict BEGIN SELECT RAISE(IGNORE); END;";
constexpr std::string_view kDropTriggers =
    "DROP TRIGGER IF EXISTS temp.snapshot_replay_no_conflict_insert;"
    "DROP TRIGGER IF EXISTS temp.snapshot_replay_no_conflict_update;";

constexpr int kSqliteConstraint = 19;

struct SkippedOp {
    std::string project_id, op_id, entity, entity_id, reason;
};

// Only logs and returns the record; record_skips inserts the conflict row once the triggers are
// gone.
SkippedOp record_skipped_replay_op(const std::string& project_id, const std::string& op_id, const std::string& entity,
                                   const std::string& entity_id, std::string reason) {
    logging::warn(kReplayTarget, "logged op skipped in snapshot replay",
                  {{"event", "sync.snapshot.replay_skipped"}, {"op_id", op_id}, {"error", reason}});
    return {project_id, op_id, entity, entity_id, std::move(reason)};
}

// Skipped: what the operation carries; fatal: the database itself (a constraint refusal aside)
// and the local file system or shell.
bool is_fatal(const AppError& error) {
    // Masks an extended SQLite code to its primary one: 787, a foreign key refusal, is 3 * 256 +
    // 19, so the mask gives 19 and the operation is skipped. Code 5 (busy) stays 5 and is fatal.
    if (const core::DbError* db = error.database()) return (db->code & 0xFF) != kSqliteConstraint;
    return error.kind() == AppError::Kind::Io || error.kind() == AppError::Kind::Shell;
}

std::optional<std::size_t> table_position(std::string_view entity) {
    const auto specs = row_specs();
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (specs[i].entity == entity) return i;
    }
    return std::nullopt;
}

// A create for a row that stayed here although the snapshot lacks it: the row first takes the
// create's values, so the create itself (which never overwrites) leaves it as the room made it,
// with the references the room's deletions cleared (`cleared`) as NULL.
Result<void> align_spared_row(db::Connection& connection, const LocalOp& op, const SnapshotIdSets& snapshot_ids,
                              std::span<const std::string> cleared) {
    // `snapshot_ids` is indexed by table position in the order of row_specs(). A row the snapshot
    // carries needs no aligning.
    if (auto position = table_position(op.entity);
        position && *position < snapshot_ids.size() && snapshot_ids[*position].contains(op.entity_id)) {
        return {};
    }
    const RowSpec* spec = row_spec_for(op.entity);
    if (!spec) return fail(AppError::invalid(fmt::format("no RowSpec for entity: {}", op.entity)));
    auto local = read_row_json(connection, *spec, op.entity_id);
    if (!local) return fail(local.error());
    if (!*local) return {};
    const auto row = op.payload.is_object() ? op.payload.find("row") : op.payload.end();
    if (!op.payload.is_object() || row == op.payload.end()) {
        return fail(AppError::invalid(fmt::format("{}: create payload missing 'row'", op.entity)));
    }
    // Ownership is tested before the patch, so that another project's row is not overwritten, and
    // once more afterwards on the row as patched.
    if (auto owned = check_row_ownership(connection, *spec, op.entity_id, op.project_id); !owned) return fail(owned.error());
    nlohmann::json values = inject_project_id(*spec, op.project_id, strip_local_columns(op.entity, *row));
    clear_columns(values, cleared);
    if (auto patched = db::queries::patch_row(connection, *spec, op.entity_id, values); !patched) return fail(patched.error());
    return check_row_ownership(connection, *spec, op.entity_id, op.project_id);
}

Result<ApplyResult> replay_one(db::Connection& connection, const LocalOp& op, bool check_create,
                               const SnapshotIdSets& snapshot_ids) {
    // Laid back in the room's order over the snapshot's rows: a reference to a row gone by now was
    // cleared by its deletion, as it is for an operation taken in from the room.
    auto cleared = references_to_clear(connection, {}, op);
    if (!cleared) return fail(cleared.error());
    if (check_create) {
        // The alignment and the apply share one `cleared` list, so both leave the same references
        // NULL.
        if (auto aligned = align_spared_row(connection, op, snapshot_ids, *cleared); !aligned) return fail(aligned.error());
    }
    if (auto known = ensure_known_entity(op.entity); !known) return fail(known.error());
    if ((op.entity == "task_report" || op.entity == "task_comment") &&
        (op.kind == OpKind::Update || op.kind == OpKind::Delete)) {
        return fail(AppError::invalid(
            fmt::format("{}: append-only entity, {} ops are not permitted", op.entity, op_kind_word(op.kind))));
    }
    return apply_op_to_rows(connection, op, true, {}, *cleared, ReceivedOrder::RoomOrderReplay);
}

Result<void> record_skips(db::Connection& connection, const std::vector<SkippedOp>& skipped) {
    for (const SkippedOp& skip : skipped) {
        auto recorded = db::queries::integrity_conflict_recorded(connection, skip.project_id, skip.op_id);
        if (!recorded) return fail(recorded.error());
        // One integrity conflict per operation: a later rebuild that skips the same operation
        // finds the record and adds none.
        if (*recorded) continue;
        db::queries::ConflictRow row{skip.project_id, skip.op_id, "integrity", skip.entity, skip.entity_id,
                                     std::nullopt,    skip.reason, std::nullopt, "",        "remote"};
        if (auto inserted = db::queries::insert_conflict(connection, row); !inserted) return fail(inserted.error());
    }
    return {};
}

}  // namespace

Result<EntityKeySet> logged_create_keys(db::Connection& connection, std::string_view rebuild_id,
                                        std::string_view engine_id, std::int64_t upto_seq) {
    auto keys = db::queries::logged_create_keys(connection, rebuild_id, engine_id, upto_seq);
    if (!keys) return fail(keys.error());
    return EntityKeySet(keys->begin(), keys->end());
}

Result<ReplayOutcome> replay_logged_ops(db::Connection& connection, std::string_view rebuild_id,
                                        std::string_view engine_id, std::int64_t upto_seq,
                                        const SnapshotIdSets& snapshot_ids) {
    auto rows = db::queries::sequenced_ops_above(connection, rebuild_id, engine_id, upto_seq);
    if (!rows) return fail(rows.error());
    std::vector<SkippedOp> unreadable;
    std::vector<LocalOp> ops;
    for (const auto& row : *rows) {
        if (auto op = stored_op_to_local(row)) {
            ops.push_back(std::move(*op));
        } else {
            // Kept apart from `skipped`: these rows never enter `ops`, so they must not lower the
            // `reapplied` count.
            unreadable.push_back(record_skipped_replay_op(row.project_id, row.op_id, row.entity, row.entity_id,
                                                          std::string(kUnreadableStoredOp)));
        }
    }
    ReplayOutcome outcome;
    std::vector<SkippedOp> skipped;
    if (!ops.empty()) {
        if (auto created = connection.execute_batch(kCreateTriggers); !created) return fail(created.error());
        // A fatal error is held here and leaves the loop by break, not return, so that the
        // triggers are still dropped.
        std::optional<AppError> fatal;
        EntityKeySet seen_creates;
        for (const LocalOp& op : ops) {
            if (auto saved = connection.execute_batch("SAVEPOINT snapshot_replay_op"); !saved) {
                fatal = std::move(saved.error());
                break;
            }
            // Only the first create of a row is aligned. If creates of x come at 12 and 15,
            // aligning at 15 would overwrite the edits replayed in between. The `&&` keeps other
            // kinds out of `seen_creates`.
            const bool check_create = op.kind == OpKind::Create && seen_creates.insert({op.entity, op.entity_id}).second;
            auto applied = replay_one(connection, op, check_create, snapshot_ids);
            if (applied) {
                if (auto released = connection.execute_batch("RELEASE snapshot_replay_op"); !released) {
                    fatal = std::move(released.error());
                    break;
                }
                const bool no_op = applied->outcome == ApplyOutcome::Skipped || applied->outcome == ApplyOutcome::DeleteNoop;
                // An update that found no row has no effect to hand on; like the no-ops it stays
                // out of `items` but still counts in `reapplied`.
                const bool update_without_row = op.kind == OpKind::Update && !applied->row_before;
                if (!no_op && !update_without_row) outcome.items.push_back({op, std::move(applied->row_before)});
                continue;
            }
            if (is_fatal(applied.error())) {
                fatal = std::move(applied.error());
                break;
            }
            // ROLLBACK TO undoes the operation's partial writes but leaves the savepoint open;
            // without the RELEASE the savepoints would nest from one operation to the next.
            if (auto undone = connection.execute_batch("ROLLBACK TO snapshot_replay_op; RELEASE snapshot_replay_op"); !undone) {
                fatal = std::move(undone.error());
                break;
            }
            skipped.push_back(record_skipped_replay_op(op.project_id, op.op_id, op.entity, op.entity_id,
                                                       applied.error().to_string()));
        }
        // Has to come before record_skips, whose inserts the triggers would swallow. A fatal error
        // is reported ahead of a failure to drop them.
        auto dropped = connection.execute_batch(kDropTriggers);
        if (fatal) return fail(std::move(*fatal));
        if (!dropped) return fail(dropped.error());
        // With 10 logged rows, 1 unreadable and 2 skipped, `ops` holds 9 and the count is 7.
        outcome.reapplied = ops.size() - skipped.size();
    }
    if (auto recorded = record_skips(connection, unreadable); !recorded) return fail(recorded.error());
    if (auto recorded = record_skips(connection, skipped); !recorded) return fail(recorded.error());
    return outcome;
}

}  // namespace kestrune::sync::engine
