/*
 * Runs one fixed SELECT that looks for a text inside the names of a project's unfinished tasks,
 * and turns its rows into matches through the shared row helpers.
 */
#include "db/queries/task_name_search.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

// A task reaches its project only through its phase, hence the join. lower() folds both sides, so
// "LOG" finds "Login page"; a negative ?4 means no limit to SQLite.
constexpr std::string_view kNameContains =
    "SELECT t.id, t.name, t.status FROM task t JOIN phase p ON p.id = t.phase_id\n"
    "          WHERE p.project_id = ?1 AND t.id <> ?2 AND t.status <> 'done' AND instr(lower(t.name), lower(?3)) > 0\n"
    "       ORDER BY t.updated_at DESC, t.name LIMIT ?4";

rows::ReadResult<TaskNameMatch> read_match(const Statement& row) {
    rows::RowReader read(row);
    TaskNameMatch match{read.text(0), read.text(1), read.text(2)};
    return read.finish(std::move(match));
}

}  // namespace

Result<std::vector<TaskNameMatch>> tasks_with_name_containing(Connection& connection, std::string_view project_id,
                                                              std::string_view except_task_id, std::string_view text,
                                                              std::int64_t limit) {
    return rows::select_rows(
        connection, kNameContains, [](Statement& s) { return rows::step_kept<TaskNameMatch>(s, read_match); },
        project_id, except_task_id, text, limit);
}

}  // namespace kestrune::db::queries
