/*
 * Runs the writes and checks that taking in a room's operations needs on `sync_op`,
 * `sync_chain_head`, `sync_state` and the project tables. The `seq` column carries an operation's
 * state: NULL until the room has sequenced it, a positive number for its place in the room, and
 * the marks `kSeqRetired` and `kSeqRejected` for rows out of play. Several statements test that
 * state in their own WHERE clause, so a write that comes too late changes no row, which some
 * functions report as false. Only the room reset opens a savepoint of its own.
 */
#include "db/queries/sync_intake.hpp"

#include "db/connection.hpp"
#include "db/savepoint.hpp"

namespace kestrune::db::queries {

namespace {

// Rows retired by an earlier reset are matched through ?2. A rejected row fits none of the three
// conditions and so keeps its seal. The payload, counter and `verified_at` stay on the rows that
// are cleared.
constexpr std::string_view kUnsealOldSequence =
    "UPDATE sync_op SET dek_v = NULL, nonce = NULL, prev_hash = NULL, op_hash = NULL, sig = NULL "
    "WHERE project_id = ?1 AND (seq > 0 OR seq IS NULL OR seq = ?2)";
// A pending row has a NULL `seq`, which `seq > 0` does not match, so it stays unsent and can still
// be given a number later. Of three rows at NULL, 7 and -2, only the one at 7 changes.
constexpr std::string_view kRetireSequenced = "UPDATE sync_op SET seq = ?1 WHERE project_id = ?2 AND seq > 0";
constexpr std::string_view kDropHeads = "DELETE FROM sync_chain_head WHERE project_id = ?1";
// Held operations are keyed by the room's id, hence the lookup in `sync_state`. Without a row
// there the comparison is with NULL and nothing is deleted.
constexpr std::string_view kDropHeld =
    "DELETE FROM sync_held_op WHERE room_id = (SELECT cloud_project_id FROM sync_state WHERE project_id = ?1)";
constexpr std::string_view kZeroLastSeq =
    "UPDATE sync_state SET last_seq = 0, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE project_id = ?1";
// A conflict overwrites `seq` even with NULL, so the number of an earlier head never stays behind
// beside the hash of a newer one.
constexpr std::string_view kUpsertHead =
    "INSERT INTO sync_chain_head (project_id, device_id, op_hash, seq, verified_at) "
    "VALUES (?1, ?2, ?3, ?4, strftime('%Y-%m-%dT%H:%M:%fZ','now')) "
    "ON CONFLICT (project_id, device_id) DO UPDATE SET op_hash = excluded.op_hash, seq = excluded.seq, "
    "verified_at = excluded.verified_at";
constexpr std::string_view kRepairAck = "UPDATE sync_op SET seq = ?1 WHERE op_id = ?2 AND seq IS NULL";
constexpr std::string_view kStampVerified =
    "UPDATE sync_op SET dek_v = ?1, nonce = ?2, prev_hash = ?3, op_hash = ?4, sig = ?5, "
    "verified_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE op_id = ?6 AND project_id = ?7 AND device_id = ?8";
// A reorder of a phase's tasks writes each task it lists as an update of its `task_order` would,
// and the room orders both alike: a task's updates are read with the reorders that list it, each
// as the patch {"task_order": order}.
constexpr std::string_view kPendingUpdates =
    "SELECT op_id, project_id, device_id, counter, payload, actor, actor_detail, created_at, seq FROM sync_op "
    "WHERE entity = ?1 AND entity_id = ?2 AND kind = 'update' AND seq IS NULL UNION ALL "
    "SELECT s.op_id, s.project_id, s.device_id, s.counter, "
    "json_object('patch', json_object('task_order', json_extract(o.value, '$.order'))), s.actor, s.actor_detail, "
    "s.created_at, s.seq FROM sync_op s, "
    "json_each(CASE WHEN json_valid(s.payload) THEN s.payload ELSE '{}' END, '$.args.orders') o "
    "WHERE ?1 = 'task' AND s.kind = 'domain' AND s.entity = 'task' AND s.seq IS NULL "
    "AND json_extract(CASE WHEN json_valid(s.payload) THEN s.payload ELSE '{}' END, '$.name') = 'reorder_tasks' "
    "AND json_extract(o.value, '$.id') = ?2 "
    "ORDER BY counter ASC";
// `seq > ?3` passes over NULL and, as long as ?3 is zero or more, over the negative marks as well.
// `seq` is in the column list because the ORDER BY of a UNION ALL has to match a result column.
constexpr std::string_view kUpdatesAfter =
    "SELECT op_id, project_id, device_id, counter, payload, actor, actor_detail, created_at, seq FROM sync_op "
    "WHERE entity = ?1 AND entity_id = ?2 AND kind = 'update' AND seq > ?3 UNION ALL "
    "SELECT s.op_id, s.project_id, s.device_id, s.counter, "
    "json_object('patch', json_object('task_order', json_extract(o.value, '$.order'))), s.actor, s.actor_detail, "
    "s.created_at, s.seq FROM sync_op s, "
    "json_each(CASE WHEN json_valid(s.payload) THEN s.payload ELSE '{}' END, '$.args.orders') o "
    "WHERE ?1 = 'task' AND s.kind = 'domain' AND s.entity = 'task' AND s.seq > ?3 "
    "AND json_extract(CASE WHEN json_valid(s.payload) THEN s.payload ELSE '{}' END, '$.name') = 'reorder_tasks' "
    "AND json_extract(o.value, '$.id') = ?2 "
    "ORDER BY seq ASC";
// With ?3 = 10, a delete at 12 or one still at NULL counts, while one at 9 or at a negative mark
// does not.
constexpr std::string_view kDeletedAfter =
    "SELECT 1 FROM sync_op WHERE entity = ?1 AND entity_id = ?2 AND kind = 'delete' AND (seq IS NULL OR seq > ?3) LIMIT 1";
constexpr std::string_view kRekey = "UPDATE sync_state SET project_id = ?1 WHERE project_id = ?2";
constexpr std::string_view kProjectToken = "SELECT mcp_token FROM project WHERE id = ?1";
constexpr std::string_view kHasState = "SELECT 1 FROM sync_state WHERE project_id = ?1";
constexpr std::string_view kLocalPath = "SELECT local_path FROM sync_state WHERE project_id = ?1";
constexpr std::string_view kHasRepo = "SELECT 1 FROM repo_connection WHERE project_id = ?1";
constexpr std::string_view kInsertRepo = "INSERT INTO repo_connection (project_id, path) VALUES (?1, ?2)";
constexpr std::string_view kFillToken = "UPDATE project SET mcp_token = ?1 WHERE id = ?2 AND mcp_token = ''";

// Drops the number of changed rows, so a statement that matches nothing counts as success.
// Functions that must tell whether a row changed call `execute` themselves.
Result<void> run(Connection& connection, std::string_view sql, auto&&... args) {
    auto changed = connection.execute(sql, std::forward<decltype(args)>(args)...);
    if (!changed) return fail(changed.error());
    return {};
}

Result<bool> has_row(Connection& connection, std::string_view sql, std::string_view key) {
    auto value = connection.query_value(sql, key);
    if (!value) return fail(value.error());
    return value->has_value();
}

}  // namespace

// The five writes share one savepoint because a head or a held operation left over from the old
// sequence would not fit a position that starts again from 0. An error returns before `release` is
// reached.
Result<void> reset_room_position(Connection& connection, std::string_view project_id) {
    auto transaction = Savepoint::begin(connection, "sync_epoch_reset");
    if (!transaction) return fail(transaction.error());
    if (auto done = run(connection, kUnsealOldSequence, project_id, kSeqRetired); !done) return done;
    // The arguments trade places here: ?1 is the mark and ?2 the project, the reverse of the
    // statement above.
    if (auto done = run(connection, kRetireSequenced, kSeqRetired, project_id); !done) return done;
    if (auto done = run(connection, kDropHeads, project_id); !done) return done;
    if (auto done = run(connection, kDropHeld, project_id); !done) return done;
    if (auto done = run(connection, kZeroLastSeq, project_id); !done) return done;
    return transaction->release();
}

Result<void> upsert_chain_head(Connection& connection, std::string_view project_id, std::string_view device_id,
                               std::string_view op_hash_b64, std::optional<std::int64_t> seq) {
    return run(connection, kUpsertHead, project_id, device_id, op_hash_b64, seq);
}

// A row takes a number once. Called with 41 on a pending row it stores 41 and returns true; a
// second call with 42 finds no NULL `seq`, leaves 41 in place and returns false.
Result<bool> set_seq_of_unacked(Connection& connection, std::string_view op_id, std::int64_t seq) {
    auto changed = connection.execute(kRepairAck, seq, op_id);
    if (!changed) return fail(changed.error());
    return *changed == 1;
}

// The operation, project and device must all match the stored row. If one differs, nothing is
// written and the result is false, not an error.
Result<bool> stamp_verified_seal(Connection& connection, std::string_view op_id, std::string_view project_id,
                                 std::string_view device_id, const VerifiedSeal& seal) {
    auto changed = connection.execute(kStampVerified, static_cast<std::int64_t>(seal.dek_v), seal.nonce, seal.prev_hash,
                                      seal.op_hash, seal.sig, op_id, project_id, device_id);
    if (!changed) return fail(changed.error());
    return *changed == 1;
}

// A reorder becomes one row for each entry that names the task: with orders
// [{"id":"a","order":0},{"id":"b","order":1}], asking for "b" gives the payload
// {"patch":{"task_order":1}}. A payload that is not valid JSON is read as an empty object, since
// `json_each` would otherwise raise an error and fail the whole query.
Result<std::vector<PendingUpdateRow>> pending_updates_of(Connection& connection, std::string_view entity,
                                                         std::string_view entity_id) {
    auto statement = connection.prepare(kPendingUpdates);
    if (!statement) return fail(statement.error());
    statement->bind_all(entity, entity_id);
    std::vector<PendingUpdateRow> rows;
    while (true) {
        auto has = statement->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        // Filled by position: columns 0 to 7 of the SELECT have to stay in the order of the fields
        // of `PendingUpdateRow`. The trailing `seq` is not read, being NULL for these rows.
        rows.push_back({statement->column_text(0), statement->column_text(1), statement->column_text(2),
                        statement->column_int64(3), statement->column_text(4), statement->column_text(5),
                        statement->column_text(6), statement->column_text(7)});
    }
    return rows;
}

Result<bool> deleted_after(Connection& connection, std::string_view entity, std::string_view entity_id, std::int64_t seq) {
    auto found = connection.query_value(kDeletedAfter, entity, entity_id, seq);
    if (!found) return fail(found.error());
    return found->has_value();
}

Result<std::vector<SequencedUpdateRow>> updates_sequenced_after(Connection& connection, std::string_view entity,
                                                                std::string_view entity_id, std::int64_t seq) {
    auto statement = connection.prepare(kUpdatesAfter);
    if (!statement) return fail(statement.error());
    statement->bind_all(entity, entity_id, seq);
    std::vector<SequencedUpdateRow> rows;
    while (true) {
        auto has = statement->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        // Columns 4 and 7 are the payload and `created_at` in the column list shared with the
        // pending query.
        rows.push_back({statement->column_text(4), statement->column_text(7)});
    }
    return rows;
}

// Moves only the `sync_state` row. Rows of `sync_op` and `sync_chain_head` under the old project
// id are not touched, and an unknown `from_id` is no error.
Result<void> rekey_sync_state(Connection& connection, std::string_view from_id, std::string_view to_id) {
    return run(connection, kRekey, to_id, from_id);
}

Result<ProjectPresence> project_presence(Connection& connection, std::string_view project_id) {
    ProjectPresence presence;
    auto token = connection.query_value(kProjectToken, project_id);
    if (!token) return fail(token.error());
    // The outer optional tells whether the project row exists, the value inside it what the token
    // column holds. A project whose token is not text therefore still exists but has no token.
    if (*token) {
        presence.exists = true;
        const auto* text = std::get_if<std::string>(&**token);
        presence.has_mcp_token = text && !text->empty();
    }
    auto state = has_row(connection, kHasState, project_id);
    if (!state) return fail(state.error());
    presence.has_sync_state = *state;
    return presence;
}

Result<std::optional<std::string>> sync_local_path(Connection& connection, std::string_view project_id) {
    auto value = connection.query_value(kLocalPath, project_id);
    if (!value) return fail(value.error());
    if (!*value) return std::optional<std::string>{};
    if (const auto* text = std::get_if<std::string>(&**value)) return std::optional<std::string>{*text};
    return std::optional<std::string>{};
}

// An existing connection wins even when its path differs from `path`; the caller is not told which
// case applied.
Result<void> ensure_repo_connection(Connection& connection, std::string_view project_id, std::string_view path) {
    auto present = has_row(connection, kHasRepo, project_id);
    if (!present) return fail(present.error());
    if (*present) return {};
    return run(connection, kInsertRepo, project_id, path);
}

Result<void> fill_empty_mcp_token(Connection& connection, std::string_view project_id, std::string_view token) {
    return run(connection, kFillToken, token, project_id);
}

}  // namespace kestrune::db::queries

namespace kestrune::db::queries {
// Once marked, the operation no longer matches the `seq IS NULL` tests of the pending updates and
// of `set_seq_of_unacked`, and a room reset leaves its seal alone. One that got its number first
// keeps it, and the result is false.
Result<bool> dead_letter_unsent(Connection& connection, std::string_view op_id) {
    auto changed = connection.execute("UPDATE sync_op SET seq = ?1 WHERE op_id = ?2 AND seq IS NULL", kSeqRejected, op_id);
    if (!changed) return fail(changed.error());
    return *changed == 1;
}
}  // namespace kestrune::db::queries
