/*
 * Answers questions about tasks with fixed SELECTs that share one column list and one row reader.
 * A project is found through the task's phase: by a join when membership is checked, by a second
 * lookup when the project itself is wanted. Paging picks one of three statements by how much of
 * the last position the caller knows.
 */
#include "db/queries/tasks.hpp"

#include "db/connection.hpp"
#include "db/queries/sync_domain.hpp"
#include "db/rows/collect.hpp"
#include "util/text.hpp"

namespace kestrune::db::queries {

namespace {

// next_task_row reads these twelve columns by index, 0 to 11, so a column added or moved here must
// move there too. Clauses are joined on as adjacent literals, so each starts with a blank.
#define KESTRUNE_TASK_COLUMNS                                                                      \
    "SELECT t.id, t.phase_id, t.name, t.status, t.spec, t.constraints, t.acceptance_criteria,\n"  \
    "       t.context_dependencies, t.created_at, t.updated_at, t.task_order, t.assignee_user_id\n" \
    "  FROM task t"

constexpr std::string_view kGetTask = KESTRUNE_TASK_COLUMNS " WHERE t.id = ?1";
constexpr std::string_view kFindInProject =
    KESTRUNE_TASK_COLUMNS " JOIN phase p ON p.id = t.phase_id WHERE t.id = ?1 AND p.project_id = ?2 LIMIT 1";
constexpr std::string_view kPhaseTasks =
    KESTRUNE_TASK_COLUMNS " WHERE t.phase_id = ?1 ORDER BY t.task_order, t.created_at, t.id";
constexpr std::string_view kFirstPage =
    KESTRUNE_TASK_COLUMNS " WHERE t.phase_id = ?1 ORDER BY t.task_order, t.created_at, t.id LIMIT ?2";
constexpr std::string_view kAfterOrderPage =
    KESTRUNE_TASK_COLUMNS
    " WHERE t.phase_id = ?1 AND t.task_order > ?2 ORDER BY t.task_order, t.created_at, t.id LIMIT ?3";
// The row-value comparison walks the page index from the key onwards.
constexpr std::string_view kAfterKeyPage =
    KESTRUNE_TASK_COLUMNS
    " WHERE t.phase_id = ?1 AND (t.task_order, t.created_at, t.id) > (?2, ?3, ?4)"
    " ORDER BY t.task_order, t.created_at, t.id LIMIT ?5";
// MAX over no rows is NULL, which COALESCE turns into 0, so an empty phase gives 1. Orders 1, 2
// and 7 give 8: gaps are not filled.
constexpr std::string_view kNextOrder = "SELECT COALESCE(MAX(task_order), 0) + 1 FROM task WHERE phase_id = ?1";

#undef KESTRUNE_TASK_COLUMNS

rows::StepOutcome<Task, AppError> next_task_row(Statement& statement) {
    return rows::step_wrapped<Task>(statement, [](const Statement& row) -> rows::ReadResult<Task> {
        rows::RowReader r(row);
        Task task;
        task.id = r.text(0);
        task.phase_id = r.text(1);
        task.name = r.text(2);
        task.status = r.text(3);
        task.spec = r.text(4);
        task.constraints = r.text(5);
        task.acceptance_criteria = r.text(6);
        task.context_dependencies = r.text(7);
        task.created_at = r.text(8);
        task.updated_at = r.text(9);
        task.task_order = r.integer(10);
        task.assignee_user_id = r.optional_text(11);
        return r.finish(std::move(task));
    });
}

rows::StepOutcome<std::int64_t, AppError> next_integer(Statement& statement) {
    return rows::step_wrapped<std::int64_t>(statement, [](const Statement& row) { return rows::read_integer(row, 0); });
}

}  // namespace

Result<Task> get_task_row(Connection& connection, const std::string& task_id) {
    return rows::row_or(rows::select_first_row(connection, kGetTask, next_task_row, task_id),
                        AppError::not_found("task not found: " + task_id));
}

Result<std::optional<Task>> find_task_in_project(Connection& connection, const std::string& project_id,
                                                 const std::string& task_id) {
    // ?1 is the task and ?2 the project, the reverse of this function's own parameters.
    return rows::select_first_row(connection, kFindInProject, next_task_row, task_id, project_id);
}

Result<void> require_task_in_project(Connection& connection, const std::string& project_id, const std::string& task_id) {
    auto found = find_task_in_project(connection, project_id, task_id);
    if (!found) return fail(found.error());
    if (!*found) return fail(AppError::not_found("task " + util::text::quoted_value(task_id) + " not found"));
    return {};
}

Result<std::string> task_project_id(Connection& connection, const std::string& task_id) {
    auto task = get_task_row(connection, task_id);
    if (!task) return fail(std::move(task.error()));
    auto project_id = phase_project_id(connection, task->phase_id);
    if (!project_id) return fail(std::move(project_id.error()));
    // The check above is for a failed read; an empty value without an error means there is no such
    // phase.
    if (!*project_id) return fail(AppError::not_found("phase not found: " + task->phase_id));
    return std::move(**project_id);
}

Result<std::vector<Task>> list_tasks_page(Connection& connection, const std::string& phase_id, std::uint32_t limit,
                                          const std::optional<TaskPageKey>& after) {
    // Widened before adding: the largest limit, 4294967295, would wrap to 0 in 32 bits. A limit of
    // 50 asks for 51 rows.
    const std::int64_t rows_wanted = static_cast<std::int64_t>(limit) + 1;
    if (!after) return rows::select_rows(connection, kFirstPage, next_task_row, phase_id, rows_wanted);
    // With only an order known, a position inside that order cannot be told, so a key of 3 skips
    // every task of order 3 and starts at the next higher one.
    if (!after->created_at) {
        return rows::select_rows(connection, kAfterOrderPage, next_task_row, phase_id, after->task_order, rows_wanted);
    }
    // With the full key, tasks of the same order still follow: after (3, t1, b) come (3, t1, c)
    // and then (3, t2, a), t2 being later.
    return rows::select_rows(connection, kAfterKeyPage, next_task_row, phase_id, after->task_order,
                             *after->created_at, after->id, rows_wanted);
}

Result<std::int64_t> next_task_order(Connection& connection, const std::string& phase_id) {
    auto order = rows::select_first_row(connection, kNextOrder, next_integer, phase_id);
    if (!order) return fail(order.error());
    // The aggregate yields a row even for an empty phase, so the fallback covers only a missing
    // row.
    return order->value_or(1);
}

}  // namespace kestrune::db::queries
