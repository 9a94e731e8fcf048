/*
 * Reads and updates a project's `sync_state` row with single statements, and takes a project out
 * of sync by changing the tables around that row. Most number readers share one helper that turns
 * a missing row into 0, and the writers share one that ignores how many rows changed. The counts
 * and the unlinking both rest on `sync_op.seq`: NULL is an operation not sent yet, a positive
 * number is one the room sequenced, and the retired value marks one whose room was left.
 */
#include "db/queries/sync_state.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/savepoint.hpp"

namespace kestrune::db::queries {

namespace {

// SQLite's code for a value of the wrong type.
constexpr int kSqliteMismatch = 20;
constexpr std::string_view kOrgId = "SELECT org_id FROM sync_state WHERE project_id = ?1";
constexpr std::string_view kCloudId = "SELECT cloud_project_id FROM sync_state WHERE project_id = ?1";
constexpr std::string_view kLastSeq = "SELECT last_seq FROM sync_state WHERE project_id = ?1";
constexpr std::string_view kRoomEpoch = "SELECT room_epoch FROM sync_state WHERE project_id = ?1";
constexpr std::string_view kStoreStatus =
    "UPDATE sync_state SET status = ?1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE project_id = ?2";
constexpr std::string_view kWriteRole =
    "UPDATE sync_state SET role_cache = ?1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE project_id = ?2";
constexpr std::string_view kWriteEpoch =
    "UPDATE sync_state SET room_epoch = ?1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE project_id = ?2";
// The comparison sits in the WHERE clause, so test and write are one statement and no other writer
// can come between them. With `last_seq` at 40, a `seq` of 38 or 40 matches no row and leaves
// `updated_at` alone too; 41 is stored.
constexpr std::string_view kRaiseLastSeq =
    "UPDATE sync_state SET last_seq = ?1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') "
    "WHERE project_id = ?2 AND last_seq < ?1";
constexpr std::string_view kStateRow =
    "SELECT cloud_project_id, last_seq, role_cache, status FROM sync_state WHERE project_id = ?1";
// IN tests each row once, so when both ids are the same, as for a joined project keyed by the
// room's own id, nothing is counted twice.
constexpr std::string_view kUnsentEither = "SELECT COUNT(*) FROM sync_op WHERE project_id IN (?1, ?2) AND seq IS NULL";
constexpr std::string_view kPendingConflicts =
    "SELECT COUNT(*) FROM sync_conflict WHERE project_id = ?1 AND status = 'pending'";
constexpr std::string_view kStateExists = "SELECT 1 FROM sync_state WHERE project_id = ?1";
constexpr std::string_view kSyncedIds = "SELECT project_id FROM sync_state";
constexpr std::string_view kLinkedCopies =
    "SELECT project_id FROM sync_state WHERE cloud_project_id = ?1 ORDER BY project_id";
// Yields no row when the `sync_state` row is missing, otherwise the truth of all three conditions.
// With project id p1, cloud id c1, no project p1 and one logged operation of p1 the answer is 1;
// without that operation it is 0. A project keyed by its cloud id is never an orphan here, even
// with its project row missing.
constexpr std::string_view kOrphan =
    "SELECT project_id <> cloud_project_id AND NOT EXISTS (SELECT 1 FROM project WHERE id = ?1) "
    "AND EXISTS (SELECT 1 FROM sync_op WHERE project_id = ?1) FROM sync_state WHERE project_id = ?1";
// `seq > 0` is not true for NULL, so unsent operations keep their NULL and can still be counted
// afterwards; rows already retired are not touched again.
constexpr std::string_view kRetireSequenced = "UPDATE sync_op SET seq = ?1 WHERE project_id = ?2 AND seq > 0";
constexpr std::string_view kDeleteHeads = "DELETE FROM sync_chain_head WHERE project_id = ?1";
constexpr std::string_view kDeleteConflicts = "DELETE FROM sync_conflict WHERE project_id = ?1";
constexpr std::string_view kDeleteState = "DELETE FROM sync_state WHERE project_id = ?1";
// A joined project not adopted yet is keyed by the room's own id and leaves no copy behind.
constexpr std::string_view kRecordLeftRoom =
    "INSERT OR REPLACE INTO sync_left_room (project_id, cloud_project_id) "
    "SELECT project_id, cloud_project_id FROM sync_state WHERE project_id = ?1 AND project_id <> cloud_project_id";
// Counts under the local id alone, unlike kUnsentEither, which also takes the cloud id.
constexpr std::string_view kUnsent = "SELECT COUNT(*) FROM sync_op WHERE project_id = ?1 AND seq IS NULL";

// Only a missing row reads as 0. A row whose column holds NULL or another type fails with a
// mismatch, so damaged state is not taken for a fresh start at 0.
Result<std::int64_t> integer_or_zero(Connection& connection, std::string_view sql, std::string_view project_id) {
    auto value = connection.query_value(sql, project_id);
    if (!value) return fail(value.error());
    if (!*value) return std::int64_t{0};
    if (const auto* number = std::get_if<std::int64_t>(&**value)) return *number;
    return fail(DbError{kSqliteMismatch, kSqliteMismatch, "sync_state value is not an integer"});
}

// Keeps just success or failure of the statement. An UPDATE or DELETE that matches no row
// succeeds, so a caller that must know whether the project is synced has to ask sync_state_exists.
Result<void> run(Connection& connection, std::string_view sql, auto&&... args) {
    auto changed = connection.execute(sql, std::forward<decltype(args)>(args)...);
    if (!changed) return fail(changed.error());
    return {};
}

}  // namespace

Result<std::optional<std::string>> read_sync_org_id(Connection& connection, std::string_view project_id) {
    return first_optional_text(connection, kOrgId, project_id);
}

Result<std::optional<std::string>> read_cloud_project_id(Connection& connection, std::string_view project_id) {
    return first_optional_text(connection, kCloudId, project_id);
}

Result<std::int64_t> read_last_seq(Connection& connection, std::string_view project_id) {
    return integer_or_zero(connection, kLastSeq, project_id);
}

Result<std::int64_t> read_room_epoch(Connection& connection, std::string_view project_id) {
    return integer_or_zero(connection, kRoomEpoch, project_id);
}

Result<void> store_sync_status(Connection& connection, std::string_view project_id, std::string_view status) {
    return run(connection, kStoreStatus, status, project_id);
}

Result<void> write_role_cache(Connection& connection, std::string_view project_id, std::string_view role) {
    return run(connection, kWriteRole, role, project_id);
}

// The epoch is replaced whatever it was, lower values included, in contrast to raise_last_seq.
// `last_seq` is not reset along with it.
Result<void> write_room_epoch(Connection& connection, std::string_view project_id, std::int64_t epoch) {
    return run(connection, kWriteEpoch, epoch, project_id);
}

Result<void> raise_last_seq(Connection& connection, std::string_view project_id, std::int64_t seq) {
    return run(connection, kRaiseLastSeq, seq, project_id);
}

Result<std::optional<SyncStateRow>> read_sync_state_row(Connection& connection, std::string_view project_id) {
    return rows::select_first_row(connection, kStateRow, [](Statement& statement) {
        return rows::step_wrapped<SyncStateRow>(statement, [](const Statement& row) {
            rows::RowReader r(row);
            // Column numbers follow kStateRow and the order of SyncStateRow's members. Role and
            // status are both text, so swapping them in one place only would compile and read
            // without an error.
            SyncStateRow state{r.text(0), r.integer(1), r.text(2), r.text(3)};
            return r.finish(std::move(state));
        });
    }, project_id);
}

Result<std::int64_t> count_unsent_ops(Connection& connection, std::string_view project_id, std::string_view cloud_project_id) {
    auto value = connection.query_value(kUnsentEither, project_id, cloud_project_id);
    if (!value) return fail(value.error());
    // COUNT(*) yields an integer whatever the table holds, so std::get does not meet another type
    // here.
    return *value ? std::get<std::int64_t>(**value) : 0;
}

Result<std::int64_t> count_pending_conflicts(Connection& connection, std::string_view project_id) {
    return integer_or_zero(connection, kPendingConflicts, project_id);
}

Result<std::vector<std::string>> list_synced_project_ids(Connection& connection) {
    auto statement = connection.prepare(kSyncedIds);
    if (!statement) return fail(statement.error());
    std::vector<std::string> ids;
    while (true) {
        auto has_row = statement->step();
        // A failing step ends the collection with what was read before it.
        if (!has_row || !*has_row) break;
        // An id that is not text is passed over, whereas list_linked_copies fails on one. A
        // successful result can therefore be shorter than the table.
        if (statement->column_type(0) != ColumnType::Text) continue;
        ids.push_back(statement->column_text(0));
    }
    return ids;
}

Result<std::vector<std::string>> list_linked_copies(Connection& connection, std::string_view cloud_project_id) {
    auto statement = connection.prepare(kLinkedCopies);
    if (!statement) return fail(statement.error());
    statement->bind_all(cloud_project_id);
    std::vector<std::string> ids;
    while (true) {
        auto has_row = statement->step();
        // An error discards the ids gathered so far, so a caller does not mistake part of the
        // copies for all of them.
        if (!has_row) return fail(has_row.error());
        if (!*has_row) break;
        if (statement->column_type(0) != ColumnType::Text) {
            return fail(DbError{kSqliteMismatch, kSqliteMismatch, "sync_state project_id is not text"});
        }
        ids.push_back(statement->column_text(0));
    }
    return ids;
}

Result<std::optional<bool>> sync_state_is_orphan(Connection& connection, std::string_view project_id) {
    auto value = connection.query_value(kOrphan, project_id);
    if (!value) return fail(value.error());
    // None means there is no `sync_state` row to judge, which differs from false, a row that is
    // still in use.
    if (!*value) return std::optional<bool>{};
    const auto* flag = std::get_if<std::int64_t>(&**value);
    // A NULL result, possible when the cloud id is NULL, counts as not an orphan.
    return std::optional<bool>{flag && *flag != 0};
}

Result<bool> sync_state_exists(Connection& connection, std::string_view project_id) {
    auto found = connection.query_value(kStateExists, project_id);
    if (!found) return fail(found.error());
    // The presence of a row is the answer; the selected 1 is not looked at.
    return found->has_value();
}

Result<std::int64_t> unlink_sync_rows(Connection& connection, std::string_view project_id) {
    // A savepoint can nest inside a transaction that is already open, and its name has to be
    // unique only among those the caller may want to tell apart.
    return in_savepoint(connection, "unlink_sync_rows",
                        RollbackReport{"kestrune_lib::db::queries::sync_state", "failed to undo a sync unlink"},
                        [&]() -> Result<std::int64_t> {
                            // Runs under the local id only. Operations with `seq` NULL, 5, 9 and
                            // NULL become NULL, retired, retired and NULL, and the count at the
                            // end answers 2.
                            if (auto ok = run(connection, kRetireSequenced, kSeqRetired, project_id); !ok) return fail(ok.error());
                            // The order matters: kRecordLeftRoom copies the cloud id out of
                            // `sync_state`, so it must run before kDeleteState. The other way
                            // round it would select nothing and still succeed, and the room left
                            // would go unrecorded.
                            for (auto sql : {kRecordLeftRoom, kDeleteHeads, kDeleteConflicts, kDeleteState}) {
                                if (auto ok = run(connection, sql, project_id); !ok) return fail(ok.error());
                            }
                            // Counted inside the savepoint, so a failed count undoes the unlinking
                            // as well.
                            return integer_or_zero(connection, kUnsent, project_id);
                        });
}

}  // namespace kestrune::db::queries
