#include "db/queries/ticket_path_writes.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

// A rename counts for its old path too. The old path is tested only where there is one, which is
// the same answer for every non-empty path and lets both sides of the OR use the slashed-path
// indexes of change_event instead of scanning the project's rows once per question.
//
// Parameters: ?1 project, ?2 ticket, ?3 path, ?4 session.
constexpr std::string_view kCountSessionRows =
    "SELECT (SELECT COUNT(*) FROM change_event c\n"
    "          WHERE c.project_id = ?1 AND c.matched_task_id = ?2 AND c.session_id = ?4\n"
    "            AND (replace(c.file_path, char(92), '/') = ?3\n"
    "                 OR (c.old_file_path IS NOT NULL AND replace(c.old_file_path, char(92), '/') = ?3)))\n"
    "     + (SELECT COUNT(*) FROM write_ledger w\n"
    "          WHERE w.project_id = ?1 AND w.task_id_at_call = ?2 AND w.session_id = ?4\n"
    "            AND w.bound_by_confirmation IS NULL AND REPLACE(w.path, char(92), '/') = ?3)";

constexpr std::string_view kSessionTouched =
    "SELECT ?4 IN (SELECT c.session_id FROM change_event c\n"
    "               WHERE c.project_id = ?1 AND c.matched_task_id = ?2 AND c.session_id IS NOT NULL\n"
    "                 AND (replace(c.file_path, char(92), '/') = ?3\n"
    "                      OR (c.old_file_path IS NOT NULL AND replace(c.old_file_path, char(92), '/') = ?3))\n"
    "              UNION SELECT w.session_id FROM write_ledger w\n"
    "               WHERE w.project_id = ?1 AND w.task_id_at_call = ?2 AND w.bound_by_confirmation IS NULL\n"
    "                 AND REPLACE(w.path, char(92), '/') = ?3\n"
    "              UNION SELECT i.session_id FROM work_intent i\n"
    "               WHERE i.project_id = ?1 AND i.task_id = ?2 AND i.session_id IS NOT NULL)";

// Parameters: ?1 project, ?2 ticket, ?3 path, ?4 window start, ?5 window end. The unary + keeps the
// planner off the project-wide indexes for the agents' changes, so that it looks the file up by its
// slashed path (new or old) instead of reading every change of the project.
constexpr std::string_view kTicketWrote =
    "WITH own AS (SELECT c.session_id FROM change_event c\n"
    "          WHERE c.project_id = ?1 AND c.matched_task_id = ?2 AND c.session_id IS NOT NULL AND "
    "(replace(c.file_path, char(92), '/') = ?3 OR (c.old_file_path IS NOT NULL AND replace(c.old_file_path, char(92), '/') = ?3))\n"
    "         UNION SELECT w.session_id FROM write_ledger w\n"
    "          WHERE w.project_id = ?1 AND w.task_id_at_call = ?2 AND w.bound_by_confirmation IS NULL\n"
    "            AND REPLACE(w.path, char(92), '/') = ?3\n"
    "         UNION SELECT i.session_id FROM work_intent i\n"
    "          WHERE i.project_id = ?1 AND i.task_id = ?2 AND i.session_id IS NOT NULL),\n"
    "         w AS (SELECT task_id_at_call AS task, session_id FROM write_ledger\n"
    "                WHERE project_id = ?1 AND kind = 'file' AND bound_by_confirmation IS NULL "
    "AND REPLACE(path, char(92), '/') = ?3\n"
    "                  AND julianday(ts) >= julianday(?4) AND julianday(ts) <= julianday(?5)\n"
    "               UNION ALL\n"
    "               SELECT c.matched_task_id, c.session_id FROM change_event c\n"
    "                WHERE +c.project_id = ?1 AND c.provenance_class IN ('agent', 'agent_shell')\n"
    "                  AND c.session_id IS NOT NULL AND "
    "(replace(c.file_path, char(92), '/') = ?3 OR (c.old_file_path IS NOT NULL AND replace(c.old_file_path, char(92), '/') = ?3))\n"
    "                  AND julianday(c.timestamp) >= julianday(?4) AND julianday(c.timestamp) <= julianday(?5))\n"
    "         SELECT EXISTS(SELECT 1 FROM w WHERE task = ?2 OR session_id IN (SELECT session_id FROM own))";

rows::StepOutcome<std::int64_t, AppError> next_integer(Statement& statement) {
    return rows::step_wrapped<std::int64_t>(statement, [](const Statement& row) { return rows::read_integer(row, 0); });
}

Result<std::int64_t> first_integer(Result<std::optional<std::int64_t>> row) {
    if (!row) return fail(row.error());
    return row->value_or(0);
}

}  // namespace

Result<std::int64_t> count_session_rows_of_path(Connection& connection, const TicketPathKey& key,
                                                std::string_view session_id) {
    return first_integer(rows::select_first_row(connection, kCountSessionRows, next_integer, key.project_id,
                                                key.task_id, key.path, session_id));
}

Result<bool> session_touched_path(Connection& connection, const TicketPathKey& key, std::string_view session_id) {
    auto touched = first_integer(rows::select_first_row(connection, kSessionTouched, next_integer, key.project_id,
                                                        key.task_id, key.path, session_id));
    if (!touched) return fail(touched.error());
    return *touched != 0;
}

Result<bool> ticket_wrote_path(Connection& connection, const TicketPathKey& key, std::string_view from,
                               std::string_view to) {
    auto wrote = first_integer(rows::select_first_row(connection, kTicketWrote, next_integer, key.project_id,
                                                      key.task_id, key.path, from, to));
    if (!wrote) return fail(wrote.error());
    return *wrote != 0;
}

}  // namespace kestrune::db::queries
