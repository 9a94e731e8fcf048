/*
 * Reads task reports and keeps the claims that wait for a receipt. Two private readers step a
 * prepared statement to its end and build rows by column position; the public functions choose the
 * SQL and the key. Claims enter by an insert, are looked up while they wait, and leave when a
 * receipt that used them settles them. Stored receipts are asked for claims only when nothing
 * waits.
 */
#include "db/queries/task_reports.hpp"

#include "db/connection.hpp"
#include "db/queries/receipts.hpp"

namespace kestrune::db::queries {

namespace {

// read_reports takes the columns by position, so this list, the one in kForTask and the indexes
// there must change together.
constexpr std::string_view kById =
    "SELECT id, task_id, created_at, agent_session_hint,\n"
    "        definitions, premises, analysis, edge_cases, counterexample,\n"
    "        formal_conclusion, answer FROM task_report WHERE id = ?1";
constexpr std::string_view kForTask =
    "SELECT id, task_id, created_at, agent_session_hint,\n"
    "        definitions, premises, analysis, edge_cases, counterexample,\n"
    "        formal_conclusion, answer FROM task_report WHERE task_id = ?1 ORDER BY created_at DESC, id DESC";

// Keeps a stored NULL apart from an empty text: only the former gives none.
std::optional<std::string> optional_text(const Statement& statement, int column) {
    if (statement.column_is_null(column)) return std::nullopt;
    return statement.column_text(column);
}

// Serves both report queries, so the SQL must take exactly one parameter, ?1. An error on a later
// step discards the rows read so far; a partial list is never returned.
Result<std::vector<TaskReport>> read_reports(Connection& connection, std::string_view sql, std::string_view key) {
    auto statement = connection.prepare(sql);
    if (!statement) return fail(statement.error());
    statement->bind_all(key);
    std::vector<TaskReport> reports;
    while (true) {
        auto row = statement->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        reports.push_back(TaskReport{statement->column_text(0), statement->column_text(1), statement->column_text(2),
                                     optional_text(*statement, 3), statement->column_text(4),
                                     statement->column_text(5), statement->column_text(6),
                                     optional_text(*statement, 7), statement->column_text(8),
                                     statement->column_text(9), statement->column_text(10)});
    }
    return reports;
}

// The trailing blank matters: callers append their WHERE or ORDER BY clause straight to it.
constexpr std::string_view kPendingColumns =
    "SELECT id, project_id, task_id, report_id, claims_json, created_at FROM pending_receipt_claims ";

// `task_id` is bound only when given, so the SQL must have ?1 exactly when the caller passes one.
Result<std::vector<PendingClaims>> read_pending(Connection& connection, std::string_view sql,
                                                std::optional<std::string_view> task_id) {
    auto statement = connection.prepare(sql);
    if (!statement) return fail(statement.error());
    if (task_id) statement->bind_all(*task_id);
    std::vector<PendingClaims> rows;
    while (true) {
        auto row = statement->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        rows.push_back(PendingClaims{statement->column_int64(0), statement->column_text(1), statement->column_text(2),
                                     statement->column_text(3), statement->column_text(4),
                                     statement->column_text(5)});
    }
    return rows;
}

}  // namespace

Result<TaskReport> get_task_report(Connection& connection, std::string_view id) {
    auto found = read_reports(connection, kById, id);
    if (!found) return fail(found.error());
    if (found->empty()) return fail(AppError::not_found("task report not found: " + std::string(id)));
    return std::move(found->front());
}

Result<std::vector<TaskReport>> list_task_reports_for_task(Connection& connection, std::string_view task_id) {
    return read_reports(connection, kForTask, task_id);
}

Result<std::int64_t> insert_pending_claims(Connection& connection, std::string_view project_id,
                                           std::string_view task_id, std::string_view report_id,
                                           std::string_view claims_json, std::string_view created_at) {
    auto done = connection.execute(
        "INSERT INTO pending_receipt_claims (project_id, task_id, report_id, claims_json, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        project_id, task_id, report_id, claims_json, created_at);
    if (!done) return fail(done.error());
    // Must directly follow the insert on this connection, since another insert in between would
    // change the answer.
    return connection.last_insert_rowid();
}

Result<std::optional<PendingClaims>> newest_pending_claims(Connection& connection, std::string_view task_id) {
    // Ordered by id rather than created_at, so two rows with the same time still have one newest.
    static const std::string sql = std::string(kPendingColumns) + "WHERE task_id = ?1 ORDER BY id DESC LIMIT 1";
    auto rows = read_pending(connection, sql, task_id);
    if (!rows) return fail(rows.error());
    if (rows->empty()) return std::optional<PendingClaims>{};
    return std::optional<PendingClaims>{std::move(rows->front())};
}

Result<std::optional<std::string>> current_claims_json_for_task(Connection& connection, std::string_view task_id) {
    auto waiting = newest_pending_claims(connection, task_id);
    // A failed read ends here; falling back to a receipt's claims would hide that newer ones may
    // be waiting.
    if (!waiting) return fail(waiting.error());
    if (*waiting) return std::optional<std::string>{std::move((*waiting)->claims_json)};
    return latest_claims_json_for_task(connection, task_id);
}

// MAX picks the newest row with these claims when the same text was filed twice. With rows 4 (A),
// 5 (B), 6 (A) and 7 (C) of one task, settling A deletes 4, 5 and 6 and keeps 7. Without a match
// MAX is NULL, the comparison is not true and nothing is deleted.
Result<std::int64_t> settle_pending_claims(Connection& connection, std::string_view task_id,
                                           std::string_view used_claims_json) {
    return connection.execute(
        "DELETE FROM pending_receipt_claims WHERE task_id = ?1 AND id <= "
        "(SELECT MAX(id) FROM pending_receipt_claims WHERE task_id = ?1 AND claims_json = ?2)",
        task_id, used_claims_json);
}

Result<std::vector<PendingClaims>> all_pending_claims(Connection& connection) {
    static const std::string sql = std::string(kPendingColumns) + "ORDER BY id ASC";
    return read_pending(connection, sql, std::nullopt);
}

}  // namespace kestrune::db::queries
