/*
 * Runs three constant queries over tasks and change events and turns their rows into plain values.
 * Tasks are tied to a project through their phase, while commits are rebuilt by grouping change
 * events on the commit hash. The functions share no state and need no order of calls, and a
 * database error is handed back to the caller.
 */
#include "db/queries/commit_attribution.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kTaskInProject =
    "SELECT EXISTS (SELECT 1 FROM task t JOIN phase p ON p.id = t.phase_id WHERE t.id = ?1 AND p.project_id = ?2)";
constexpr std::string_view kTasksNamingToken =
    "SELECT t.id, t.name, t.status FROM task t JOIN phase p ON p.id = t.phase_id WHERE p.project_id = ?1 AND "
    "p.status NOT IN (?2, ?3) AND t.name LIKE ?4 ORDER BY CASE WHEN t.status IN ('in_progress', 'review') THEN 0 "
    "ELSE 1 END, t.updated_at DESC, t.id";
// A commit can have many change events, so grouping by hash gives one row each. MIN skips nulls: a
// message on any one event is enough, and the result is null when no event of the commit has one.
constexpr std::string_view kRecentCommitMessages =
    "SELECT MIN(commit_message) FROM change_event WHERE project_id = ?1 AND git_commit_hash IS NOT NULL GROUP BY "
    "git_commit_hash HAVING julianday(MIN(timestamp)) < julianday(?2) ORDER BY MIN(timestamp) DESC, "
    "git_commit_hash DESC LIMIT ?3";

rows::StepOutcome<TaskByToken, AppError> next_task(Statement& statement) {
    return rows::step_wrapped<TaskByToken>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        TaskByToken task{read.text(0), read.text(1), read.text(2)};
        return read.finish(std::move(task));
    });
}

// A null message stays in the list as an empty entry, so such a commit still takes up one place of
// the limit.
rows::StepOutcome<std::optional<std::string>, AppError> next_message(Statement& statement) {
    return rows::step_wrapped<std::optional<std::string>>(statement, [](const Statement& row) {
        return rows::read_optional_text(row, 0);
    });
}

}  // namespace

Result<bool> task_in_project(Connection& connection, const std::string& task_id, const std::string& project_id) {
    auto found = connection.query_value(kTaskInProject, task_id, project_id);
    if (!found) return fail(found.error());
    if (!found->has_value()) return false;
    // EXISTS gives the integer 0 or 1, so the answer lies in the value and not in whether a row
    // came back.
    const auto* flag = std::get_if<std::int64_t>(&**found);
    return flag && *flag != 0;
}

Result<std::vector<TaskByToken>> tasks_naming_token(Connection& connection, const std::string& project_id,
                                                    const std::string& token) {
    return rows::select_rows(connection, kTasksNamingToken, next_task, project_id, "complete", "skipped",
                             "%" + token + "%");
}

Result<std::vector<std::optional<std::string>>> recent_commit_messages(Connection& connection,
                                                                       const std::string& project_id,
                                                                       const std::string& at, std::int64_t limit) {
    return rows::select_rows(connection, kRecentCommitMessages, next_message, project_id, at, limit);
}

}  // namespace kestrune::db::queries
