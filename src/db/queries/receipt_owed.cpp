/*
 * Writes, reads and deletes rows of `receipt_owed` through fixed SQL, with row readers turning
 * results into values. The id ties the calls together: a caller takes it from `receipt_owed_mark`
 * before building and hands it to `clear_receipt_owed` afterwards, so a mark written in between
 * survives. Database errors go back to the caller as failed results.
 */
#include "db/queries/receipt_owed.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

// INSERT OR REPLACE deletes the ticket's earlier row and inserts a new one: the mark's id grows.
constexpr std::string_view kMark =
    "INSERT OR REPLACE INTO receipt_owed (project_id, task_id, trigger, owed_at) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kMarkOf = "SELECT id FROM receipt_owed WHERE task_id = ?1";
// With mark 7 read and then replaced by 9, clearing with ?2 = 7 deletes nothing, since 9 <= 7 is
// false; a NULL ?2 drops the id test.
constexpr std::string_view kClear = "DELETE FROM receipt_owed WHERE task_id = ?1 AND (?2 IS NULL OR id <= ?2)";
constexpr std::string_view kAll = "SELECT id, project_id, task_id, trigger, owed_at FROM receipt_owed ORDER BY id";

rows::StepOutcome<std::int64_t, AppError> next_id(Statement& statement) {
    return rows::step_wrapped<std::int64_t>(statement, [](const Statement& row) { return rows::read_integer(row, 0); });
}

// Reads by position, so the order must match the column list of `kAll`; swapped text columns would
// still read without an error.
rows::StepOutcome<OwedReceipt, AppError> next_owed(Statement& statement) {
    return rows::step_wrapped<OwedReceipt>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        OwedReceipt owed{read.integer(0), read.text(1), read.text(2), read.text(3), read.text(4)};
        return read.finish(std::move(owed));
    });
}

}  // namespace

Result<void> mark_receipt_owed(Connection& connection, std::string_view project_id, std::string_view task_id,
                               std::string_view trigger, std::string_view owed_at) {
    auto done = connection.execute(kMark, project_id, task_id, trigger, owed_at);
    if (!done) return fail(done.error());
    return {};
}

Result<std::optional<std::int64_t>> receipt_owed_mark(Connection& connection, std::string_view task_id) {
    return rows::select_first_row(connection, kMarkOf, next_id, task_id);
}

// Finding no row to delete still counts as success.
Result<void> clear_receipt_owed(Connection& connection, std::string_view task_id, std::optional<std::int64_t> answered) {
    auto done = connection.execute(kClear, task_id, answered);
    if (!done) return fail(done.error());
    return {};
}

Result<std::vector<OwedReceipt>> all_owed_receipts(Connection& connection) {
    return rows::select_rows(connection, kAll, next_owed);
}

}  // namespace kestrune::db::queries
