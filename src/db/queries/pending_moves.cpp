/*
 * Stores and reads the moves in `pending_move`, where project, from ticket, to ticket and path
 * together form the key. A proposal enters as pending and can be decided once, while a user move
 * is written as confirmed straight away, over any row with its key. Whole-row reads pass through
 * one step function into `pending_move_from_row`, which turns the stored source and status texts
 * into enums and fails on an unknown one. Both writers read the stored row back, so the caller
 * gets what the table holds. The weekly count fetches only creation times and does its exact check
 * in C++.
 */
#include "db/queries/pending_moves.hpp"

#include <chrono>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/row_id.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"
#include "util/time.hpp"

namespace kestrune::db::queries {

namespace {

// OR IGNORE turns a clash with an existing key into zero changed rows instead of an error;
// `insert_pending_move` relies on that to tell a repeated proposal from a new one.
constexpr std::string_view kInsertProposal =
    "INSERT OR IGNORE INTO pending_move\n"
    "           (id, project_id, receipt_id, path, from_task_id, to_task_id, blob_oid, session_id, source, status, "
    "created_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'pending', ?10)";
// A user move takes over whatever row holds its key; the row keeps its id and creation time.
constexpr std::string_view kUpsertUserMove =
    "INSERT INTO pending_move (id, project_id, receipt_id, path, from_task_id, to_task_id, blob_oid, session_id, "
    "source, status, created_at, decided_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, NULL, 'user', 'confirmed', ?7, ?7) "
    "ON CONFLICT(project_id, from_task_id, to_task_id, path) DO UPDATE SET receipt_id = excluded.receipt_id, "
    "blob_oid = NULL, session_id = NULL, source = 'user', status = 'confirmed', decided_at = excluded.decided_at";
// The status test sits in the UPDATE itself, so a decision is made at most once: a second call
// matches no row and leaves the first `decided_at` alone.
constexpr std::string_view kDecide =
    "UPDATE pending_move SET status = ?2, decided_at = ?3 WHERE id = ?1 AND status = 'pending'";
// `pending_move_from_row` reads columns by position, so this SELECT list and the ones below must
// keep the same twelve columns in the same order.
constexpr std::string_view kById =
    "SELECT id, project_id, receipt_id, path, from_task_id, to_task_id, blob_oid, session_id, source, status, "
    "created_at, decided_at FROM pending_move WHERE id = ?1";
constexpr std::string_view kByKey =
    "SELECT id, project_id, receipt_id, path, from_task_id, to_task_id, blob_oid, session_id, source, status, "
    "created_at, decided_at FROM pending_move "
    "WHERE project_id = ?1 AND from_task_id = ?2 AND to_task_id = ?3 AND path = ?4";
constexpr std::string_view kByStatus =
    "SELECT id, project_id, receipt_id, path, from_task_id, to_task_id, blob_oid, session_id, source, status, "
    "created_at, decided_at FROM pending_move WHERE project_id = ?1 AND status = ?2 ORDER BY created_at, id";
constexpr std::string_view kFromTask =
    "SELECT id, project_id, receipt_id, path, from_task_id, to_task_id, blob_oid, session_id, source, status, "
    "created_at, decided_at FROM pending_move "
    "WHERE project_id = ?1 AND from_task_id = ?2 AND status = 'pending' ORDER BY created_at, id";
// The week is decided per row below by the program's own RFC 3339 reader. SQLite's date reading
// only spares it the rows that are plainly older (a margin of two days over any offset); a text
// SQLite cannot read (NULL) still goes to the exact check.
constexpr std::string_view kTimesOfSource =
    "SELECT created_at FROM pending_move WHERE project_id = ?1 AND source = ?2 "
    "AND (julianday(created_at) IS NULL OR julianday(created_at) >= julianday(?3) - 2)";

// Zero-based positions in the SELECT list, used both to read the two texts and to name the column
// in a conversion failure.
constexpr int kSourceColumn = 8;
constexpr int kStatusColumn = 9;

auto move_step = [](Statement& stmt) {
    return rows::step_wrapped<PendingMove>(stmt, [](const Statement& row) { return pending_move_from_row(row); });
};

}  // namespace

std::string_view pending_move_source_text(PendingMoveSource source) {
    switch (source) {
        case PendingMoveSource::AgentJustify: return "agent_justify";
        case PendingMoveSource::SameBlob: return "same_blob";
        case PendingMoveSource::User: return "user";
    }
    // Reached only when the value is none of the enumerators; the switch has no default case, so a
    // compiler can warn when a new enumerator is not handled.
    return "user";
}

std::optional<PendingMoveSource> parse_pending_move_source(std::string_view text) {
    // Compares against the text function, so the spellings live in one place. A new enumerator
    // must be added to this list too, or its stored text would read as unknown.
    for (auto source : {PendingMoveSource::AgentJustify, PendingMoveSource::SameBlob, PendingMoveSource::User}) {
        if (text == pending_move_source_text(source)) return source;
    }
    return std::nullopt;
}

std::string_view pending_move_status_text(PendingMoveStatus status) {
    switch (status) {
        case PendingMoveStatus::Pending: return "pending";
        case PendingMoveStatus::Confirmed: return "confirmed";
        case PendingMoveStatus::Dismissed: return "dismissed";
    }
    return "pending";
}

std::optional<PendingMoveStatus> parse_pending_move_status(std::string_view text) {
    for (auto status : {PendingMoveStatus::Pending, PendingMoveStatus::Confirmed, PendingMoveStatus::Dismissed}) {
        if (text == pending_move_status_text(status)) return status;
    }
    return std::nullopt;
}

// Works in two stages: the columns are read first, then the source and status texts are parsed.
// Until the second stage succeeds, `move` carries the default source and status, which is why they
// are assigned last.
std::expected<PendingMove, core::DbError> pending_move_from_row(const Statement& row) {
    rows::RowReader read(row);
    PendingMove move;
    move.id = read.text(0);
    move.project_id = read.text(1);
    move.receipt_id = read.text(2);
    move.path = read.text(3);
    move.from_task_id = read.text(4);
    move.to_task_id = read.text(5);
    move.blob_oid = read.optional_text(6);
    move.session_id = read.optional_text(7);
    const std::string source = read.text(kSourceColumn);
    const std::string status = read.text(kStatusColumn);
    move.created_at = read.text(10);
    move.decided_at = read.optional_text(11);
    // A failed column read returns here, before the texts are parsed, so it is not mistaken for an
    // unknown value.
    auto item = read.finish(std::move(move));
    if (!item) return item;
    // The source is reported before the status when both are unknown.
    const auto parsed_source = parse_pending_move_source(source);
    if (!parsed_source) {
        return std::unexpected(
            rows::text_conversion_failure(kSourceColumn, fmt::format("pending_move: unknown value {}", source)));
    }
    const auto parsed_status = parse_pending_move_status(status);
    if (!parsed_status) {
        return std::unexpected(
            rows::text_conversion_failure(kStatusColumn, fmt::format("pending_move: unknown value {}", status)));
    }
    item->source = *parsed_source;
    item->status = *parsed_status;
    return item;
}

Result<std::optional<PendingMove>> insert_pending_move(Connection& connection, const NewPendingMove& move) {
    auto id = new_row_id(connection);
    if (!id) return fail(id.error());
    auto changed = connection.execute(kInsertProposal, *id, move.project_id, move.receipt_id, move.path,
                                      move.from_task_id, move.to_task_id, move.blob_oid, move.session_id,
                                      pending_move_source_text(move.source), util::time::now_rfc3339_millis());
    if (!changed) return fail(changed.error());
    // Nothing was inserted, so the new id names no row and there is nothing to read back.
    if (*changed == 0) return std::optional<PendingMove>{};
    return get_pending_move(connection, *id);
}

Result<PendingMove> record_user_move(Connection& connection, std::string_view project_id, std::string_view receipt_id,
                                     std::string_view path, std::string_view from_task_id,
                                     std::string_view to_task_id, std::string_view decided_at) {
    auto id = new_row_id(connection);
    if (!id) return fail(id.error());
    // For a new row the statement uses `decided_at` as the creation time as well; on a conflict
    // only the decision time takes it.
    auto stored = connection.execute(kUpsertUserMove, *id, project_id, receipt_id, path, from_task_id, to_task_id,
                                     decided_at);
    if (!stored) return fail(stored.error());
    // Looks the row up by key, not by `*id`: when an existing row was taken over it kept its own
    // id, and the fresh one was never stored.
    return rows::row_or(find_pending_move(connection, project_id, from_task_id, to_task_id, path),
                        AppError::other("pending_move: user move not found after insert"));
}

Result<bool> decide_pending_move(Connection& connection, std::string_view move_id, PendingMoveStatus status) {
    auto changed =
        connection.execute(kDecide, move_id, pending_move_status_text(status), util::time::now_rfc3339_millis());
    if (!changed) return fail(changed.error());
    // The id selects at most one row, so the count is 1 when this call decided the move and 0 when
    // it was missing or already decided.
    return *changed == 1;
}

Result<std::optional<PendingMove>> get_pending_move(Connection& connection, std::string_view move_id) {
    return rows::select_first_row(connection, kById, move_step, move_id);
}

// The path comes last here, as in `kByKey`, while `record_user_move` takes it before the tickets.
// All four are string views, so the compiler would not notice a swap.
Result<std::optional<PendingMove>> find_pending_move(Connection& connection, std::string_view project_id,
                                                     std::string_view from_task_id, std::string_view to_task_id,
                                                     std::string_view path) {
    return rows::select_first_row(connection, kByKey, move_step, project_id, from_task_id, to_task_id, path);
}

Result<std::vector<PendingMove>> pending_moves_by_status(Connection& connection, std::string_view project_id,
                                                         PendingMoveStatus status) {
    return rows::select_rows(connection, kByStatus, move_step, project_id, pending_move_status_text(status));
}

Result<std::vector<PendingMove>> pending_moves_from_task(Connection& connection, std::string_view project_id,
                                                         std::string_view from_task_id) {
    return rows::select_rows(connection, kFromTask, move_step, project_id, from_task_id);
}

// The helper's rows are passed on in the order they arrive; this step only turns each status text
// into its enum, and a text that does not parse is left out of the result.
Result<std::vector<std::pair<PendingMoveStatus, std::int64_t>>> count_auto_moves_by_status(
    Connection& connection, std::string_view project_id) {
    auto counted = rows::next_move_status_count(connection, project_id);
    if (!counted) return fail(counted.error());
    std::vector<std::pair<PendingMoveStatus, std::int64_t>> counts;
    for (const auto& [text, count] : *counted) {
        if (auto status = parse_pending_move_status(text)) counts.emplace_back(*status, count);
    }
    return counts;
}

// Example: with this Monday as the start, a time stored as Sunday 23:30 at offset -05:00 is Monday
// 04:30 UTC and counts, although its text names the day before.
Result<std::int64_t> pending_moves_this_week(Connection& connection, std::string_view project_id,
                                             PendingMoveSource source) {
    // A row counts when its week start (`week_start_utc`) is this week's: its instant lies in
    // [this Monday, next Monday). Comparing instants spares formatting a week start per row.
    const auto week_start = util::time::week_start_utc(util::time::now_rfc3339_millis());
    const auto monday = week_start ? util::time::parse_rfc3339(*week_start) : std::nullopt;
    // A week start that cannot be worked out gives a count of zero, not an error.
    if (!monday) return std::int64_t{0};
    const auto next_monday = *monday + std::chrono::days{7};
    // `*week_start` only feeds the coarse SQL filter, which has no upper bound, so rows from two
    // days before Monday, and later than this week, can still come back.
    auto times = rows::select_rows(connection, kTimesOfSource, rows::next_text_row_wrapped, project_id,
                                   pending_move_source_text(source), *week_start);
    if (!times) return fail(times.error());
    std::int64_t count = 0;
    for (const std::string& created_at : *times) {
        const auto instant = util::time::parse_rfc3339(created_at);
        // The range is half open: Monday 00:00 counts, the following Monday 00:00 belongs to the
        // next week. A text that does not parse is passed over.
        if (instant && *instant >= *monday && *instant < next_monday) ++count;
    }
    return count;
}

}  // namespace kestrune::db::queries
