/*
 * Queries over the operation log, the per-device chain heads and the synced tables, answering
 * which rows and operations are unsent, placed in the room, deleted or refused. The state of an
 * operation sits in its seq: NULL while unsent, positive once it has a room position, and special
 * values for retired and refused ones, so the seq conditions carry most of the meaning. Many
 * queries take two project ids and treat the operations of both as one log. Chain heads follow
 * their own cycle: a head with a seq is fixed, one without is a hint that may be replaced.
 */
#include "db/queries/sync_snapshot_rows.hpp"

#include <fmt/format.h>

#include "db/queries/sync_chain_heads.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/column_read.hpp"
#include "db/rows/row_steps.hpp"
#include "util/base64.hpp"

namespace kestrune::db::queries {

namespace {

// The order is a contract with next_stored_op, which reads these columns by position; a column
// added or moved here must be moved there too.
constexpr std::string_view kStoredOpColumns =
    "op_id, project_id, device_id, counter, seq, kind, entity, entity_id, payload, actor, actor_detail, created_at";

// Reads any two text columns as a pair, so it also serves device and hash, or column and table.
// Both columns must hold text in every selected row, because a failed read ends the step with an
// error.
rows::StepOutcome<EntityKey, DbError> next_entity_key(Statement& stmt) {
    return rows::step_kept<EntityKey>(stmt, [](const Statement& row) -> rows::ReadResult<EntityKey> {
        auto entity = rows::read_text(row, 0);
        if (!entity) return std::unexpected(entity.error());
        auto id = rows::read_text(row, 1);
        if (!id) return std::unexpected(id.error());
        return EntityKey{std::move(*entity), std::move(*id)};
    });
}

rows::StepOutcome<StoredOpRow, DbError> next_stored_op(Statement& stmt) {
    return rows::step_kept<StoredOpRow>(stmt, [](const Statement& row) -> rows::ReadResult<StoredOpRow> {
        StoredOpRow op;
        std::string* texts[] = {&op.op_id, &op.project_id, &op.device_id};
        for (int i = 0; i < 3; ++i) {
            auto text = rows::read_text(row, i);
            if (!text) return std::unexpected(text.error());
            *texts[i] = std::move(*text);
        }
        auto counter = rows::read_integer(row, 3);
        if (!counter) return std::unexpected(counter.error());
        op.counter = *counter;
        auto seq = rows::read_optional_integer(row, 4);
        if (!seq) return std::unexpected(seq.error());
        op.seq = *seq;
        // These seven follow seq at position 4, so index 0 reads kind from column 5 and index 6
        // reads created_at from column 11.
        std::string* rest[] = {&op.kind, &op.entity, &op.entity_id, &op.payload, &op.actor, &op.actor_detail, &op.created_at};
        for (int i = 0; i < 7; ++i) {
            auto text = rows::read_text(row, 5 + i);
            if (!text) return std::unexpected(text.error());
            *rest[i] = std::move(*text);
        }
        return op;
    });
}

}  // namespace

// Uses the same ownership predicate as read_scoped_rows, so both agree on which rows a project
// owns, but the ids come in no promised order.
Result<std::vector<std::string>> read_scoped_ids(Connection& connection, const RowSpec& spec,
                                                 std::string_view project_id) {
    const std::string sql = fmt::format("SELECT id FROM {} WHERE {}", spec.table, row_scope_predicate(spec.entity));
    return rows::select_rows(connection, sql, rows::next_text_row, project_id);
}

Result<bool> row_exists(Connection& connection, std::string_view sql, std::string_view value) {
    auto found = connection.query_value(sql, value);
    if (!found) return fail(found.error());
    return found->has_value();
}

// The table keeps one row per project and device, so no device overwrites another's entry in the
// map. Hints without a seq are included and can't be told apart from fixed heads in the result.
Result<std::map<std::string, std::string>> read_chain_head_rows(Connection& connection, std::string_view project_id) {
    auto rows = rows::select_rows(connection, "SELECT device_id, op_hash FROM sync_chain_head WHERE project_id = ?1",
                                  next_entity_key, project_id);
    if (!rows) return fail(rows.error());
    std::map<std::string, std::string> heads;
    for (auto& [device, hash] : *rows) heads[std::move(device)] = std::move(hash);
    return heads;
}

// Turns heads at or below the floor back into hints, which lets write_chain_hint replace them.
// With floor 40, a head at seq 35 loses its number and one at 41 keeps it; the hashes stay as they
// are.
Result<void> loosen_chain_heads(Connection& connection, std::string_view project_id, std::int64_t floor) {
    if (auto ran = connection.execute(
            "UPDATE sync_chain_head SET seq = NULL WHERE project_id = ?1 AND (seq IS NULL OR seq <= ?2)", project_id, floor);
        !ran) {
        return fail(ran.error());
    }
    return {};
}

// Inserts a hint, or replaces an existing one. The WHERE on the conflict branch leaves a head that
// has a seq untouched, and that case still returns success, so a caller can't tell from the result
// whether the hash was written.
Result<void> write_chain_hint(Connection& connection, std::string_view project_id, std::string_view device_id,
                              std::string_view op_hash) {
    auto ran = connection.execute(
        "INSERT INTO sync_chain_head (project_id, device_id, op_hash, seq, verified_at) "
        "VALUES (?1, ?2, ?3, NULL, strftime('%Y-%m-%dT%H:%M:%fZ','now')) "
        "ON CONFLICT (project_id, device_id) DO UPDATE SET op_hash = excluded.op_hash, "
        "verified_at = excluded.verified_at WHERE sync_chain_head.seq IS NULL",
        project_id, device_id, op_hash);
    if (!ran) return fail(ran.error());
    return {};
}

// Both hashes must belong to operations of this device with a positive seq in the log. If the
// head's operation is at 12 and the named one at 9, the answer is true. False covers equal or
// later positions, but also a missing head or an operation that the log doesn't hold, so it
// doesn't prove the opposite order.
Result<bool> names_op_before_chain_head(Connection& connection, std::string_view project_id, std::string_view device_id,
                                        std::string_view op_hash) {
    auto found = connection.query_value(
        "SELECT 1 FROM sync_chain_head head "
        "JOIN sync_op here ON here.project_id = ?1 AND here.device_id = ?2 AND here.op_hash = head.op_hash AND here.seq > 0 "
        "JOIN sync_op named ON named.project_id = ?1 AND named.device_id = ?2 AND named.op_hash = ?3 AND named.seq > 0 "
        "AND named.seq < here.seq "
        "WHERE head.project_id = ?1 AND head.device_id = ?2",
        project_id, device_id, op_hash);
    if (!found) return fail(found.error());
    return found->has_value();
}

// Gives a device without any head a starting entry. Unlike write_chain_hint, an existing row stays
// whole, even when it is only a hint.
Result<void> add_zero_chain_hint(Connection& connection, std::string_view project_id, std::string_view device_id) {
    auto ran = connection.execute(
        "INSERT INTO sync_chain_head (project_id, device_id, op_hash, seq, verified_at) "
        "VALUES (?1, ?2, ?3, NULL, strftime('%Y-%m-%dT%H:%M:%fZ','now')) ON CONFLICT (project_id, device_id) DO NOTHING",
        project_id, device_id, util::base64::encode(zero_head()));
    if (!ran) return fail(ran.error());
    return {};
}

// Pairs of referencing column and target table, taken from the live schema instead of the constant
// list behind the overload for RowSpec. from and table are SQL keywords, hence the quotes.
Result<std::vector<std::pair<std::string, std::string>>> row_references(Connection& connection, std::string_view table) {
    return rows::select_rows(connection, "SELECT \"from\", \"table\" FROM pragma_foreign_key_list(?1)", next_entity_key, table);
}

// Keeps just the references that the schema clears when their target is deleted, so a row can
// outlive the row it names there.
Result<std::vector<std::pair<std::string, std::string>>> optional_row_references(Connection& connection,
                                                                                 std::string_view table) {
    return rows::select_rows(connection,
                             "SELECT \"from\", \"table\" FROM pragma_foreign_key_list(?1) WHERE on_delete = 'SET NULL'",
                             next_entity_key, table);
}

// A table name can't be a bound parameter, so it is written into the statement as a quoted
// identifier. It must be a name from the schema, such as row_references returns; the id is bound.
Result<bool> table_holds_row(Connection& connection, std::string_view table, std::string_view id) {
    auto value = connection.query_value(fmt::format("SELECT 1 FROM \"{}\" WHERE id = ?1", table), id);
    if (!value) return fail(value.error());
    return value->has_value();
}

Result<std::vector<EntityKey>> unsent_create_keys(Connection& connection, std::string_view project_id) {
    return rows::select_rows(connection,
                             "SELECT entity, entity_id FROM sync_op WHERE project_id = ?1 AND seq IS NULL AND kind = 'create'",
                             next_entity_key, project_id);
}

// Creates placed above created_above and up to upto_seq whose row has no delete that is placed or
// still unsent; a retired or refused delete doesn't count. With 20 and 50, creates at 21 to 50
// qualify. MAX(?4, 0) keeps a negative bound from letting in unplaced operations. A create must
// carry verified_at unless it comes from the device recorded in the device table. A delete placed
// after upto_seq also removes the row from the answer.
Result<std::vector<EntityKey>> room_held_row_keys(Connection& connection, std::string_view project_a,
                                                  std::string_view project_b, std::int64_t upto_seq,
                                                  std::int64_t created_above) {
    return rows::select_rows(connection,
                             "SELECT c.entity, c.entity_id FROM sync_op c WHERE c.project_id IN (?1, ?2) AND c.kind = 'create' "
                             "AND c.seq > MAX(?4, 0) AND c.seq <= ?3 AND (c.verified_at IS NOT NULL OR c.device_id = "
                             "(SELECT device_id FROM device LIMIT 1)) AND NOT EXISTS (SELECT 1 FROM sync_op d "
                             "WHERE d.project_id IN (?1, ?2) AND d.kind = 'delete' AND d.entity = c.entity "
                             "AND d.entity_id = c.entity_id AND (d.seq > 0 OR d.seq IS NULL))",
                             next_entity_key, project_a, project_b, upto_seq, created_above);
}

// With 1, 2, 5 and 6 held, a bound of 6 gives 4, the number just below 5, while a bound of 7 gives
// 7 itself. Position 1 has no predecessor to check, hence s.seq > 1.
Result<std::optional<std::int64_t>> highest_missing_seq(Connection& connection, std::string_view project_a,
                                                        std::string_view project_b, std::int64_t upto_seq) {
    // A missing number is `upto_seq` itself or one just below a held number.
    auto found = connection.query_value(
        "SELECT MAX(n) FROM (SELECT ?3 AS n WHERE ?3 > 0 AND NOT EXISTS (SELECT 1 FROM sync_op WHERE project_id IN (?1, ?2) "
        "AND seq = ?3) UNION ALL SELECT s.seq - 1 FROM sync_op s WHERE s.project_id IN (?1, ?2) AND s.seq > 1 AND s.seq <= ?3 "
        "AND NOT EXISTS (SELECT 1 FROM sync_op t WHERE t.project_id IN (?1, ?2) AND t.seq = s.seq - 1))",
        project_a, project_b, upto_seq);
    if (!found) return fail(found.error());
    // MAX over no candidates still yields a row holding NULL, which isn't an integer and so
    // becomes none: nothing is missing.
    const auto* number = *found ? std::get_if<std::int64_t>(&**found) : nullptr;
    return number ? std::optional<std::int64_t>(*number) : std::nullopt;
}

// Lists the created_at text carried in each create that is unsent or placed, in the order the log
// stored them. A row created twice appears twice. Payloads that aren't valid JSON, or whose stamp
// isn't text, are left out, so read_text gets text in the third column.
Result<std::vector<std::pair<EntityKey, std::string>>> created_row_stamps(Connection& connection, std::string_view project_a,
                                                                          std::string_view project_b) {
    const auto next = [](Statement& stmt) {
        return rows::step_kept<std::pair<EntityKey, std::string>>(
            stmt, [](const Statement& row) -> rows::ReadResult<std::pair<EntityKey, std::string>> {
                std::string texts[3];
                for (int i = 0; i < 3; ++i) {
                    auto text = rows::read_text(row, i);
                    if (!text) return std::unexpected(text.error());
                    texts[i] = std::move(*text);
                }
                return std::pair{EntityKey{std::move(texts[0]), std::move(texts[1])}, std::move(texts[2])};
            });
    };
    return rows::select_rows(connection,
                             "SELECT entity, entity_id, json_extract(payload, '$.row.created_at') FROM sync_op "
                             "WHERE project_id IN (?1, ?2) AND kind = 'create' AND (seq IS NULL OR seq > 0) "
                             "AND json_valid(payload) AND json_type(payload, '$.row.created_at') = 'text' ORDER BY rowid",
                             next, project_a, project_b);
}

// Creates beyond upto_seq. Unsent ones are left out because a NULL seq never satisfies the
// comparison.
Result<std::vector<EntityKey>> logged_create_keys(Connection& connection, std::string_view project_a,
                                                  std::string_view project_b, std::int64_t upto_seq) {
    return rows::select_rows(connection,
                             "SELECT entity, entity_id FROM sync_op WHERE project_id IN (?1, ?2) AND seq > ?3 "
                             "AND kind = 'create'",
                             next_entity_key, project_a, project_b, upto_seq);
}

Result<std::vector<EntityKey>> pending_delete_keys(Connection& connection, std::string_view project_a,
                                                   std::string_view project_b) {
    return rows::select_rows(connection,
                             "SELECT DISTINCT entity, entity_id FROM sync_op WHERE project_id IN (?1, ?2) "
                             "AND kind = 'delete' AND seq IS NULL",
                             next_entity_key, project_a, project_b);
}

// Rows with an unsent change, from two sources. Plain updates name their row directly, while an
// unsent reorder_tasks operation touches several tasks, so each entry of its orders list yields a
// task key: entries for t1 and t2 give two keys. UNION drops a key found in both. The CASE
// substitutes an empty object for invalid payloads, which then contribute no entries instead of
// failing the whole query.
Result<std::vector<EntityKey>> pending_update_keys(Connection& connection, std::string_view project_a,
                                                   std::string_view project_b) {
    return rows::select_rows(connection,
                             "SELECT entity, entity_id FROM sync_op WHERE project_id IN (?1, ?2) "
                             "AND kind = 'update' AND seq IS NULL UNION "
                             "SELECT 'task', json_extract(o.value, '$.id') FROM sync_op s, "
                             "json_each(CASE WHEN json_valid(s.payload) THEN s.payload ELSE '{}' END, '$.args.orders') o "
                             "WHERE s.project_id IN (?1, ?2) AND s.kind = 'domain' AND s.entity = 'task' "
                             "AND s.seq IS NULL AND json_extract(CASE WHEN json_valid(s.payload) THEN s.payload "
                             "ELSE '{}' END, '$.name') = 'reorder_tasks' AND json_type(o.value, '$.id') = 'text'",
                             next_entity_key, project_a, project_b);
}

// Rows come in room order, with op_id settling the order where two share a seq. For a bound of
// zero or more, unsent and retired operations drop out.
Result<std::vector<StoredOpRow>> sequenced_ops_above(Connection& connection, std::string_view project_a,
                                                     std::string_view project_b, std::int64_t upto_seq) {
    const std::string sql = fmt::format(
        "SELECT {} FROM sync_op WHERE project_id IN (?1, ?2) AND seq > ?3 ORDER BY seq, op_id", kStoredOpColumns);
    return rows::select_rows(connection, sql, next_stored_op, project_a, project_b, upto_seq);
}

// Returns the whole logged history of each row that has at least one refused operation, the
// refused ones included, in the order the log stored them. If one of a task's three operations was
// refused, all three come back.
Result<std::vector<StoredOpRow>> ops_of_refused_rows(Connection& connection, std::string_view project_id) {
    const std::string sql = fmt::format(
        "SELECT {} FROM sync_op o WHERE o.project_id = ?1 AND EXISTS (SELECT 1 FROM sync_op r WHERE r.project_id = ?1 "
        "AND r.seq = ?2 AND r.entity = o.entity AND r.entity_id = o.entity_id) ORDER BY o.rowid",
        kStoredOpColumns);
    return rows::select_rows(connection, sql, next_stored_op, project_id, kSeqRejected);
}

}  // namespace kestrune::db::queries
