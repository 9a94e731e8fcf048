/*
 * Reads and appends rows of `receipt_verdict`. The three reads share one row step, so their SELECT
 * lists must keep the same six columns in the same order. Both inserts put their time into
 * canonical form first, then hand over to a common helper that draws the row id and runs the
 * statement. That canonical form is what lets the queries sort and compare times as plain text.
 */
#include "db/queries/receipt_verdicts.hpp"

#include "db/connection.hpp"
#include "db/row_id.hpp"
#include "db/rows/collect.hpp"
#include "db/stored_values.hpp"

namespace kestrune::db::queries {

namespace {

// A carried row keeps the time it was copied with, so insertion order matters here just on a tie.
// Example: a direct verdict at 11:00 stays the latest even if a carried one stamped 10:00 is
// inserted after it.
constexpr std::string_view kLatest =
    "SELECT id, receipt_id, verdict, note, created_at, carried_from FROM receipt_verdict "
    "WHERE receipt_id = ?1 ORDER BY created_at DESC, rowid DESC LIMIT 1";
// `n` is the reference receipt and `r` an earlier version, where earlier means a smaller
// (`built_at`, rowid) pair. The result is ordered by verdict time, not version: with version 1
// judged at 12:00 and version 2 at 11:00, asking for version 3 returns the verdict on version 1.
// An unknown `?2` joins to nothing and gives no row.
constexpr std::string_view kLatestBefore =
    "SELECT v.id, v.receipt_id, v.verdict, v.note, v.created_at, v.carried_from FROM receipt_verdict v "
    "JOIN ticket_receipt r ON r.id = v.receipt_id JOIN ticket_receipt n ON n.id = ?2 "
    "WHERE r.task_id = ?1 AND r.id <> n.id AND (r.built_at < n.built_at OR (r.built_at = n.built_at AND r.rowid < n.rowid)) "
    "ORDER BY v.created_at DESC, v.rowid DESC LIMIT 1";
constexpr std::string_view kProject =
    "SELECT v.id, v.receipt_id, v.verdict, v.note, v.created_at, v.carried_from FROM receipt_verdict v "
    "JOIN ticket_receipt r ON r.id = v.receipt_id WHERE r.project_id = ?1 ORDER BY v.created_at ASC, v.rowid ASC";
constexpr std::string_view kInsertDirect =
    "INSERT INTO receipt_verdict (id, receipt_id, verdict, note, created_at) VALUES (?1, ?2, ?3, ?4, ?5)";
// Here `?4` is the time and `?5` the source receipt, because the note is a literal NULL and takes
// no parameter.
constexpr std::string_view kInsertCarried =
    "INSERT INTO receipt_verdict (id, receipt_id, verdict, note, created_at, carried_from) "
    "VALUES (?1, ?2, ?3, NULL, ?4, ?5)";

// Columns are read by position into the aggregate, so a change to the SELECT lists, these indexes
// or the field order of `ReceiptVerdict` needs the other two changed with it.
auto verdict_step = [](Statement& stmt) {
    return rows::step_wrapped<ReceiptVerdict>(stmt, [](const Statement& r) {
        rows::RowReader read(r);
        ReceiptVerdict row{read.text(0), read.text(1), read.text(2), read.optional_text(3), read.text(4),
                           read.optional_text(5)};
        return read.finish(std::move(row));
    });
};

// The new id is bound as `?1`, so the caller's arguments start at `?2` and must follow the order
// of the statement's placeholders.
template <typename... Args>
Result<std::string> insert_with_new_id(Connection& connection, std::string_view sql, Args&&... args) {
    auto id = new_row_id(connection);
    if (!id) return fail(id.error());
    auto statement = connection.prepare(sql);
    if (!statement) return fail(statement.error());
    statement->bind_all(*id, std::forward<Args>(args)...);
    if (auto ran = statement->run(); !ran) return fail(ran.error());
    return std::move(*id);
}

}  // namespace

Result<std::optional<ReceiptVerdict>> latest_verdict_for_receipt(Connection& connection, std::string_view receipt_id) {
    return rows::select_first_row(connection, kLatest, verdict_step, receipt_id);
}

Result<std::optional<ReceiptVerdict>> latest_verdict_before_receipt(Connection& connection, std::string_view task_id,
                                                                    std::string_view receipt_id) {
    return rows::select_first_row(connection, kLatestBefore, verdict_step, task_id, receipt_id);
}

Result<std::vector<ReceiptVerdict>> list_project_verdicts(Connection& connection, std::string_view project_id) {
    return rows::select_rows(connection, kProject, verdict_step, project_id);
}

Result<std::string> insert_receipt_verdict(Connection& connection, std::string_view receipt_id, std::string_view verdict,
                                           std::optional<std::string_view> note, std::string_view created_at) {
    // An absent note skips the length check. The limit counts bytes, so non-ASCII UTF-8 text
    // reaches it with fewer than 4000 characters.
    if (note) {
        if (auto within = check_byte_limit("receipt_verdict.note", *note, kVerdictNoteLimitBytes); !within) {
            return fail(within.error());
        }
    }
    auto at = canonical_timestamp("receipt_verdict.created_at", created_at);
    if (!at) return fail(at.error());
    return insert_with_new_id(connection, kInsertDirect, receipt_id, verdict, note, *at);
}

Result<std::string> insert_carried_verdict(Connection& connection, std::string_view receipt_id,
                                           std::string_view verdict, std::string_view carried_from,
                                           std::string_view created_at) {
    auto at = canonical_timestamp("receipt_verdict.created_at", created_at);
    if (!at) return fail(at.error());
    // The time goes before `carried_from`, the reverse of this function's own parameter order.
    // Both are text, so a swap would still compile and store each value in the other's column.
    return insert_with_new_id(connection, kInsertCarried, receipt_id, verdict, *at, carried_from);
}

}  // namespace kestrune::db::queries
