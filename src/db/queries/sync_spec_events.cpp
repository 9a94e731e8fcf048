/*
 * Writes change-log rows to `spec_event`, either at once or by way of `spec_event_outbox` in the
 * main database. On the staged path a write puts its event in the outbox; later the rows above the
 * last delivered id are read, inserted into the history with their own timestamps, counted in
 * `spec_event_intake`, and dropped from the outbox. The two databases are separate connections,
 * and the outbox id is what ties them together. Dropping staged rows before they are logged would
 * lose them.
 */
#include "db/queries/sync_spec_events.hpp"

#include <optional>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {
constexpr std::string_view kInsertEvent =
    "INSERT INTO spec_event (entity_type, entity_id, event_type, field_changed, old_value, new_value, actor, "
    "actor_detail, snapshot_id, op_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// SQLite's primary result code for a failed constraint.
constexpr int kSqliteConstraint = 19;

constexpr std::string_view kStage =
    "INSERT INTO spec_event_outbox (entity_type, entity_id, event_type, field_changed, old_value, new_value, actor, "
    "actor_detail, op_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// The literal NULL stands where the history's row form has `snapshot_id`, which the outbox does
// not keep. Column order matters, because the row reader is shared with that form.
constexpr std::string_view kStagedAfter =
    "SELECT id, timestamp, entity_type, entity_id, event_type, field_changed, old_value, new_value, actor, "
    "actor_detail, NULL, op_id FROM spec_event_outbox WHERE id > ?1 ORDER BY id";
// On an empty table MIN still yields one row, holding NULL, so "a row came back" does not mean
// "something is staged".
constexpr std::string_view kOldestStaged = "SELECT MIN(id) FROM spec_event_outbox";
// Inclusive, to pair with the strict `id > ?1` above: dropping through 7 leaves 8, the first row
// that a read after 7 returns.
constexpr std::string_view kDropStaged = "DELETE FROM spec_event_outbox WHERE id <= ?1";
constexpr std::string_view kDeliveredThrough = "SELECT delivered_through FROM spec_event_intake WHERE id = 1";
// One row, id 1, holds the mark. It is replaced without comparison, so a lower id would move it
// back.
constexpr std::string_view kRecordDelivered =
    "INSERT INTO spec_event_intake (id, delivered_through) VALUES (1, ?1) "
    "ON CONFLICT (id) DO UPDATE SET delivered_through = excluded.delivered_through";
// Binds `timestamp` explicitly; left to the table, it would not be the time of the staged write.
constexpr std::string_view kInsertStaged =
    "INSERT INTO spec_event (timestamp, entity_type, entity_id, event_type, field_changed, old_value, new_value, "
    "actor, actor_detail, op_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// Extended codes keep the primary code in their low byte, so a failed CHECK (275 = 256 + 19) is
// recognised as well as a plain 19. Errors that did not come from the database answer false.
bool is_constraint(const AppError& error) {
    const auto* db_error = error.database();
    return db_error && (db_error->code & 0xff) == kSqliteConstraint;
}

std::optional<std::string_view> op_id_of(std::string_view op_id) {
    // An event made outside any operation (a project deletion) has no op id.
    return op_id.empty() ? std::optional<std::string_view>{} : std::optional{op_id};
}

// No row, a NULL and a value that is not an integer all become none; only a failed query is an
// error.
Result<std::optional<std::int64_t>> optional_integer(Result<std::optional<Value>> value) {
    if (!value) return fail(std::move(value.error()));
    if (!*value || !std::holds_alternative<std::int64_t>(**value)) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{std::get<std::int64_t>(**value)};
}

}  // namespace

Result<std::int64_t> log_spec_event(Connection& version_db, const SpecEventRow& row) {
    auto inserted = version_db.execute(kInsertEvent, row.entity_type, row.entity_id, row.event_type, row.field_changed,
                                       row.old_value, row.new_value, row.actor, row.actor_detail, row.snapshot_id,
                                       op_id_of(row.op_id));
    if (!inserted) {
        if (is_constraint(inserted.error())) {
            return fail(AppError::other(fmt::format("constraint violation logging event: {}/{}/{}", row.entity_type,
                                                    row.event_type, row.actor)));
        }
        return fail(inserted.error());
    }
    // The rowid belongs to the connection's latest insert, so it must be read before anything else
    // is inserted there.
    return version_db.last_insert_rowid();
}

Result<void> stage_spec_event(Connection& main_db, const SpecEventRow& row) {
    auto staged = main_db.execute(kStage, row.entity_type, row.entity_id, row.event_type, row.field_changed,
                                  row.old_value, row.new_value, row.actor, row.actor_detail, op_id_of(row.op_id));
    if (!staged) return fail(staged.error());
    return {};
}

Result<std::vector<StagedSpecEvent>> staged_spec_events_after(Connection& main_db, std::int64_t after_id) {
    return rows::select_rows(main_db, kStagedAfter, rows::next_spec_event_row, after_id);
}

Result<std::optional<std::int64_t>> oldest_staged_spec_event(Connection& main_db) {
    return optional_integer(main_db.query_value(kOldestStaged));
}

Result<void> drop_staged_spec_events_through(Connection& main_db, std::int64_t last_id) {
    auto dropped = main_db.execute(kDropStaged, last_id);
    if (!dropped) return fail(dropped.error());
    return {};
}

Result<std::int64_t> spec_events_delivered_through(Connection& version_db) {
    auto through = optional_integer(version_db.query_value(kDeliveredThrough));
    if (!through) return fail(std::move(through.error()));
    // Before the first delivery there is no intake row; 0 then makes the next read start at the
    // first staged id.
    return through->value_or(0);
}

Result<void> record_spec_events_delivered(Connection& version_db, std::int64_t last_id) {
    auto recorded = version_db.execute(kRecordDelivered, last_id);
    if (!recorded) return fail(recorded.error());
    return {};
}

Result<bool> log_staged_spec_event(Connection& version_db, const StagedSpecEvent& event) {
    auto inserted = version_db.execute(kInsertStaged, event.timestamp, event.entity_type, event.entity_id,
                                       event.event_type, event.field_changed, event.old_value, event.new_value,
                                       event.actor, event.actor_detail, event.op_id);
    if (inserted) return true;
    // The same row would be refused again on every retry, so this is an answer rather than an
    // error. Other failures say nothing against the row and are passed on.
    if (is_constraint(inserted.error())) return false;
    return fail(inserted.error());
}

}  // namespace kestrune::db::queries
