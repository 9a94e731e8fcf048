/*
 * Lists a ticket's agent-made change events with one bound query. The confirmed moved-in paths are
 * read first, because the event query takes them as its last parameter, and a failure there ends
 * the call before any event is read.
 */
#include "db/queries/claim_window_events.hpp"

#include "db/connection.hpp"
#include "db/queries/receipt_inputs.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {

// ?1 project, ?2 ticket, ?3-?5 the agent classes, ?6 until, ?7 since, ?8 the paths confirmed as
// moved into the ticket.
const std::string& window_events_sql() {
    // Built once, on the first call, since the window clause is text made by a function. The 7, 2
    // and 8 given to it are the placeholder numbers of since, the ticket and the moved-in paths,
    // so they must change together with the bind order below. char(92) is the backslash:
    // `src\a.cpp` comes out as `src/a.cpp`.
    static const std::string sql =
        "SELECT replace(c.file_path, char(92), '/'), replace(COALESCE(c.old_file_path, ''), char(92), '/'), "
        "c.provenance_class FROM change_event c WHERE c.project_id = ?1 AND c.matched_task_id = ?2 "
        "AND c.provenance_class IN (?3, ?4, ?5) AND julianday(c.timestamp) <= julianday(?6) AND " +
        change_window_clause(7, 2, 8);
    return sql;
}

}  // namespace

Result<std::vector<ClaimWindowEvent>> claim_window_events(Connection& connection, std::string_view project_id,
                                                          std::string_view task_id, std::string_view since,
                                                          std::string_view until) {
    auto moved_in = confirmed_moved_in_paths(connection, std::string(project_id), std::string(task_id));
    if (!moved_in) return fail(moved_in.error());
    return rows::select_rows(
        connection, window_events_sql(),
        [](Statement& stmt) {
            return rows::step_wrapped<ClaimWindowEvent>(stmt, [](const Statement& r) {
                rows::RowReader read(r);
                ClaimWindowEvent row{read.text(0), read.text(1), read.text(2)};
                return read.finish(std::move(row));
            });
        },
        project_id, task_id, "agent", "agent_shell", "trailer", until, since, *moved_in);
}

}  // namespace kestrune::db::queries
