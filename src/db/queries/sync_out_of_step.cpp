/*
 * Answers each question about a project's standing with one constant SELECT that writes nothing
 * and keeps nothing between calls. Where two project ids are passed, a row stored under either one
 * counts. The two snapshot reads share a filter and an order, so on an unchanged database they
 * speak of the same conflict row. Database errors go back to the caller, apart from an empty
 * answer.
 */
#include "db/queries/sync_out_of_step.hpp"

#include "db/connection.hpp"
#include "db/queries/sync_awaited_rows.hpp"

namespace kestrune::db::queries {

namespace {

// julianday counts days, so the factor 86400 turns the difference into seconds: an operation held
// for a minute and a half has an age near 90, which passes ?2 = 60 but not ?2 = 120. A row whose
// reason is ?3 matches at any age.
constexpr std::string_view kHeldPast =
    "SELECT reason, device_id FROM sync_held_op WHERE room_id = ?1 AND (reason = ?3 OR "
    "(julianday('now') - julianday(held_at)) * 86400 >= ?2) ORDER BY seq ASC";
// Only while this member is still below its floor: once it holds the room up to there (a later
// snapshot taken, or the operations themselves), the refused one keeps nothing out of step.
// The record of rows left out of an editor's snapshot (?3 there, ?4 here) is no refusal.
constexpr std::string_view kRefusedSnapshot =
    "SELECT losing_value FROM sync_conflict WHERE project_id IN (?1, ?2) AND kind = 'integrity' "
    "AND entity = 'snapshot' AND status = 'pending' AND IFNULL(field, '') <> ?3 AND CAST(entity_id AS INTEGER) > "
    "(SELECT IFNULL(MAX(last_seq), 0) FROM sync_state WHERE project_id IN (?1, ?2)) "
    "ORDER BY created_at DESC LIMIT 1";
// The filter and order must stay equal to those of kRefusedSnapshot, or the cause would be read
// from another row than the text. The parameters differ by one place because ?3 is the cause here.
constexpr std::string_view kRefusedSnapshotCause =
    "SELECT field = ?3 FROM sync_conflict WHERE project_id IN (?1, ?2) AND kind = 'integrity' "
    "AND entity = 'snapshot' AND status = 'pending' AND IFNULL(field, '') <> ?4 AND CAST(entity_id AS INTEGER) > "
    "(SELECT IFNULL(MAX(last_seq), 0) FROM sync_state WHERE project_id IN (?1, ?2)) "
    "ORDER BY created_at DESC LIMIT 1";
constexpr std::string_view kOldestUnsent =
    "SELECT CAST((julianday('now') - julianday(MIN(created_at))) * 86400 AS INTEGER) FROM sync_op "
    "WHERE project_id IN (?1, ?2) AND seq IS NULL";

// The inner join leaves out a conflict whose operation has no sync_op row, since its kind would be
// unknown. The rowid settles the order of conflicts written at the same time.
constexpr std::string_view kKeptRefusals =
    "SELECT o.kind, c.entity, c.entity_id, IFNULL(c.field, '') FROM sync_conflict c JOIN sync_op o ON o.op_id = c.op_id "
    "WHERE c.project_id = ?1 AND c.kind = 'rejected' AND c.status = 'pending' AND c.winning_value IS NULL "
    "AND o.kind <> 'update' ORDER BY c.created_at, c.rowid";

}  // namespace

Result<HeldPastRound> held_past_round(Connection& connection, std::string_view room_id, std::int64_t round_seconds,
                                      std::string_view settled_reason) {
    auto statement = connection.prepare(kHeldPast);
    if (!statement) return fail(statement.error());
    statement->bind_all(room_id, round_seconds, settled_reason);
    HeldPastRound held;
    while (true) {
        auto row = statement->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        // The test sees the count before the increment, so the texts come from the lowest seq
        // alone: for held rows 41, 42 and 45 the count is 3 and the reason is that of 41.
        if (held.count++ == 0) {
            held.reason = statement->column_text(0);
            held.first_device = statement->column_text(1);
        }
    }
    return held;
}

// Floors are compared as numbers: an entity_id of '120' matches while last_seq is 100 and stops
// matching once it reaches 120. Without a sync_state row the watermark is 0.
Result<std::optional<std::string>> refused_snapshot(Connection& connection, std::string_view project_id,
                                                    std::string_view cloud_project_id) {
    auto value = connection.query_value(kRefusedSnapshot, project_id, cloud_project_id, kAwaitedRowsField);
    if (!value) return fail(value.error());
    if (!*value) return std::optional<std::string>{};
    const auto* text = std::get_if<std::string>(&**value);
    // A value that is there but is not text still means a refusal, so it becomes an empty text and
    // not none.
    return text ? std::optional<std::string>{*text} : std::optional<std::string>{std::string()};
}

Result<bool> refused_snapshot_has_cause(Connection& connection, std::string_view project_id,
                                        std::string_view cloud_project_id, std::string_view cause) {
    auto value = connection.query_value(kRefusedSnapshotCause, project_id, cloud_project_id, cause, kAwaitedRowsField);
    if (!value) return fail(value.error());
    if (!*value) return false;
    const auto* same = std::get_if<std::int64_t>(&**value);
    // A NULL field makes the comparison NULL, which is no integer and so reads as false.
    return same && *same == 1;
}

Result<std::optional<std::int64_t>> oldest_unsent_age(Connection& connection, std::string_view project_id,
                                                      std::string_view cloud_project_id) {
    auto value = connection.query_value(kOldestUnsent, project_id, cloud_project_id);
    if (!value) return fail(value.error());
    if (!*value) return std::optional<std::int64_t>{};
    const auto* seconds = std::get_if<std::int64_t>(&**value);
    return seconds ? std::optional<std::int64_t>{*seconds} : std::optional<std::int64_t>{};
}

Result<std::vector<KeptRefusal>> kept_refusals(Connection& connection, std::string_view project_id) {
    auto statement = connection.prepare(kKeptRefusals);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id);
    std::vector<KeptRefusal> kept;
    while (true) {
        auto has_row = statement->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) break;
        KeptRefusal refusal{statement->column_text(0), statement->column_text(1), statement->column_text(2),
                            statement->column_text(3)};
        kept.push_back(std::move(refusal));
    }
    return kept;
}

}  // namespace kestrune::db::queries
