/*
 * Reads operations from sync_op and changes their state in place, where a NULL seq marks a row as
 * pending. A caller pages through the outbox by passing the last counter it has read. The updates
 * carry their precondition in the WHERE clause and return the rows changed, so 0 means that the
 * operation is absent or no longer in the state the update needs.
 */
#include "db/queries/sync_outbox.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/column_read.hpp"

namespace kestrune::db::queries {

namespace {

// Paging by counter and not by offset keeps rows from being skipped when earlier ones leave the
// outbox between two reads. With pending counters 5, 6 and 9, after 5 and limit 2 give 6 and 9.
constexpr std::string_view kOutboxAfter =
    "SELECT op_id, project_id, device_id, counter, kind, entity, entity_id, payload, actor, actor_detail, created_at "
    "FROM sync_op WHERE project_id = ?1 AND seq IS NULL AND counter > ?2 ORDER BY counter LIMIT ?3";
constexpr std::string_view kOpRow =
    "SELECT op_id, project_id, device_id, counter, kind, entity, entity_id, payload, actor, actor_detail, created_at "
    "FROM sync_op WHERE op_id = ?1";
constexpr std::string_view kOpSeq = "SELECT seq FROM sync_op WHERE op_id = ?1";
// Repeating an acknowledgement with the same number still matches the row and returns 1. A row
// that holds 7 refuses 8, and one with a negative seq refuses a positive number; both return 0.
constexpr std::string_view kAcknowledge = "UPDATE sync_op SET seq = ?1 WHERE op_id = ?2 AND (seq IS NULL OR seq = ?1)";
// Stricter than kAcknowledge: a number already given by the room is not overwritten, and settling
// twice returns 0 the second time.
constexpr std::string_view kSettle = "UPDATE sync_op SET seq = ?1 WHERE op_id = ?2 AND seq IS NULL";
constexpr std::string_view kClearKey = "UPDATE sync_op SET dek_v = NULL, nonce = NULL WHERE op_id = ?1 AND seq IS NULL";

// Every column as text except the counter, so a stored value of another type is an error here.
rows::StepOutcome<OutboxRow, DbError> next_outbox_op_row(Statement& statement) {
    return rows::step_kept<OutboxRow>(statement, [](const Statement& row) {
        // The indexes are positions in the column lists of kOutboxAfter and kOpRow, so both lists
        // and these reads must change together.
        rows::RowReader read(row);
        return read.finish(OutboxRow{read.text(0), read.text(1), read.text(2), read.integer(3), read.text(4),
                                     read.text(5), read.text(6), read.text(7), read.text(8), read.text(9),
                                     read.text(10)});
    });
}

}  // namespace

Result<std::vector<OutboxRow>> load_outbox_rows_after(Connection& connection, std::string_view project_id,
                                                      std::int64_t after, std::int64_t limit) {
    return rows::select_rows(connection, kOutboxAfter, next_outbox_op_row, project_id, after, limit);
}

Result<std::optional<OutboxRow>> read_op_row(Connection& connection, std::string_view op_id) {
    auto statement = connection.prepare(kOpRow);
    if (!statement) return fail(statement.error());
    statement->bind_all(std::string(op_id));
    auto row = next_outbox_op_row(*statement);
    if (!row) return fail(AppError(std::move(row.error())));
    return std::move(*row);
}

Result<std::optional<std::optional<std::int64_t>>> read_op_seq(Connection& connection, std::string_view op_id) {
    auto statement = connection.prepare(kOpSeq);
    if (!statement) return fail(statement.error());
    statement->bind_all(std::string(op_id));
    auto has_row = statement->step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) return std::optional<std::optional<std::int64_t>>{};
    auto seq = rows::read_optional_integer(*statement, 0);
    if (!seq) return fail(AppError(std::move(seq.error())));
    // The outer value is present even when seq is NULL; without that layer a missing operation
    // would look like a pending one.
    return std::optional<std::optional<std::int64_t>>{*seq};
}

Result<std::int64_t> acknowledge_op(Connection& connection, std::string_view op_id, std::int64_t seq) {
    return connection.execute(kAcknowledge, seq, op_id);
}

Result<std::int64_t> settle_pending_op(Connection& connection, std::string_view op_id, std::int64_t value) {
    return connection.execute(kSettle, value, op_id);
}

Result<std::int64_t> clear_op_key(Connection& connection, std::string_view op_id) {
    return connection.execute(kClearKey, op_id);
}

}  // namespace kestrune::db::queries
