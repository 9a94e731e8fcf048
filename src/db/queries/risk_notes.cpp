/*
 * Stores and queries dismissed risk notes and ticketless risk notices, one statement per call.
 * Inserts drop their change count through `ran`, while pruning returns it. The aggregate reads go
 * through aggregate_row, which hands back a statement already standing on its single row, so the
 * caller only picks columns from it. Timestamps are bound as given, without conversion.
 */
#include "db/queries/risk_notes.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kInsertNote =
    "INSERT INTO risk_scan_note (id, project_id, session_id, task_id_at_call, reason, span, ts) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// ?2 has two uses: as NULL it makes the bracket true for every row, so there is no session filter,
// and as 's1' it lets only that session's rows pass. Among notes with equal ts, the higher rowid
// comes first. SQLite takes a negative LIMIT as no limit.
constexpr std::string_view kRecentNotes =
    "SELECT id, project_id, session_id, task_id_at_call, reason, span, ts FROM risk_scan_note "
    "WHERE project_id = ?1 AND (?2 IS NULL OR session_id = ?2) ORDER BY ts DESC, rowid DESC LIMIT ?3";
// The comparison is strict, so a note whose ts equals the cutoff stays.
constexpr std::string_view kPruneNotes = "DELETE FROM risk_scan_note WHERE project_id = ?1 AND ts < ?2";
constexpr std::string_view kTaskExists = "SELECT 1 FROM task WHERE id = ?1";
constexpr std::string_view kCountShown = "SELECT COUNT(*) FROM ticketless_risk_notice WHERE project_id = ?1 AND shown = ?2";
// With shown stored as 0 or 1, the first sum counts shown notices and the second the rest: flags
// 1, 0, 0 give 1 and 2. SUM over no rows is NULL, which COALESCE turns into 0.
constexpr std::string_view kTotalsSince =
    "SELECT COALESCE(SUM(shown), 0), COALESCE(SUM(1 - shown), 0) FROM ticketless_risk_notice "
    "WHERE project_id = ?1 AND raised_at >= ?2";
// MIN finds the first shown notice from ?2 on. With ?2 at 10:00 and a shown notice at 10:05, a
// summary at 10:04 does not count but one at 10:05 does. Without a shown notice MIN is NULL, the
// comparison is not true and the answer is 0.
constexpr std::string_view kSummaryRecorded =
    "SELECT EXISTS (SELECT 1 FROM ticketless_risk_notice WHERE project_id = ?1 AND summary = 1 AND raised_at >= "
    "(SELECT MIN(raised_at) FROM ticketless_risk_notice WHERE project_id = ?1 AND shown = 1 AND raised_at >= ?2))";
constexpr std::string_view kInsertNotice =
    "INSERT INTO ticketless_risk_notice (id, project_id, raised_at, shown) VALUES (?1, ?2, ?3, ?4)";
// A summary is stored with shown = 0, so it can never itself become the first shown notice from
// which kSummaryRecorded measures.
constexpr std::string_view kInsertSummary =
    "INSERT INTO ticketless_risk_notice (id, project_id, raised_at, shown, summary) VALUES (?1, ?2, ?3, 0, 1)";

// The one row of an aggregate; its absence is a fault of the statement, not an answer.
template <typename Value>
Result<Statement> aggregate_row(Connection& connection, std::string_view sql, std::string_view project_id,
                                const Value& value) {
    // The statement is returned after one step, so its row stays readable. Callers must read their
    // columns without stepping again. The SQL passed in has to take the project as ?1 and the
    // value as ?2.
    auto statement = connection.prepare(sql);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id, value);
    auto row = statement->step();
    if (!row) return fail(row.error());
    // An aggregate without GROUP BY, like a bare SELECT EXISTS, gives exactly one row even over an
    // empty table, so callers need no empty case.
    if (!*row) return fail(DbError{21 /*SQLITE_MISUSE*/, 21, "aggregate query returned no row"});
    return std::move(*statement);
}

// Reduces a row count to plain success or failure, for inserts where the count tells the caller
// nothing more.
Result<void> ran(const Result<std::int64_t>& changed) {
    if (!changed) return fail(changed.error());
    return {};
}

}  // namespace

Result<void> insert_risk_scan_note_row(Connection& connection, const RiskScanNoteRow& row) {
    return ran(connection.execute(kInsertNote, row.id, row.project_id, row.session_id, row.task_id_at_call, row.reason,
                                  row.span, row.ts));
}

Result<std::int64_t> prune_risk_scan_notes(Connection& connection, std::string_view project_id, std::string_view cutoff) {
    return connection.execute(kPruneNotes, project_id, cutoff);
}

Result<bool> task_exists(Connection& connection, std::string_view task_id) {
    auto found = connection.query_value(kTaskExists, task_id);
    if (!found) return fail(found.error());
    // The presence of a value is the whole answer; the selected 1 is not examined.
    return found->has_value();
}

Result<std::int64_t> count_ticketless_notices(Connection& connection, std::string_view project_id) {
    // The bound 1 selects shown = 1; summaries and held-back notices carry 0 and are left out.
    auto statement = aggregate_row(connection, kCountShown, project_id, std::int64_t{1});
    if (!statement) return fail(statement.error());
    return statement->column_int64(0);
}

Result<TicketlessTotals> ticketless_notice_totals_since(Connection& connection, std::string_view project_id,
                                                        std::string_view since) {
    auto statement = aggregate_row(connection, kTotalsSince, project_id, since);
    if (!statement) return fail(statement.error());
    // The order matters: column 0 is the shown sum and column 1 the held-back sum, matching the
    // fields of TicketlessTotals.
    return TicketlessTotals{statement->column_int64(0), statement->column_int64(1)};
}

Result<bool> summary_notice_recorded(Connection& connection, std::string_view project_id, std::string_view since) {
    auto statement = aggregate_row(connection, kSummaryRecorded, project_id, since);
    if (!statement) return fail(statement.error());
    return statement->column_int64(0) != 0;
}

Result<void> insert_ticketless_notice(Connection& connection, std::string_view id, std::string_view project_id,
                                      std::string_view raised_at, bool shown) {
    return ran(connection.execute(kInsertNotice, id, project_id, raised_at, shown));
}

Result<void> insert_ticketless_summary_notice(Connection& connection, std::string_view id, std::string_view project_id,
                                              std::string_view raised_at) {
    return ran(connection.execute(kInsertSummary, id, project_id, raised_at));
}

Result<std::vector<RiskScanNoteRow>> recent_risk_scan_notes(Connection& connection, std::string_view project_id,
                                                            std::optional<std::string_view> session_id,
                                                            std::int64_t limit) {
    // The optional session_id is bound even when it is empty, because kRecentNotes depends on ?2
    // being NULL to switch the filter off.
    return rows::select_rows(connection, kRecentNotes, [](Statement& stmt) {
        return rows::step_wrapped<RiskScanNoteRow>(stmt, [](const Statement& r) {
            rows::RowReader read(r);
            RiskScanNoteRow row{read.text(0), read.text(1), read.text(2), read.optional_text(3),
                                read.text(4), read.text(5), read.text(6)};
            return read.finish(std::move(row));
        });
    }, project_id, session_id, limit);
}

}  // namespace kestrune::db::queries
