/*
 * Looks one task up by its id, so that an unknown id comes back as an empty optional and a
 * database failure as an error.
 */
#include "db/queries/ticket_tasks.hpp"

#include "db/connection.hpp"

namespace kestrune::db::queries {

namespace {
constexpr std::string_view kTaskById =
    "SELECT id, phase_id, name, status, spec, constraints, acceptance_criteria, context_dependencies, created_at, "
    "updated_at, task_order, assignee_user_id FROM task WHERE id = ?1";
}  // namespace

Result<std::optional<TicketTask>> read_ticket_task(Connection& connection, std::string_view task_id) {
    auto statement = connection.prepare(kTaskById);
    if (!statement) return fail(statement.error());
    statement->bind_all(task_id);
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<TicketTask>();
    // Values are taken by position: the select list, these reads and the field order of TicketTask
    // have to change together.
    TicketTask task{statement->column_text(0), statement->column_text(1), statement->column_text(2),
                    statement->column_text(3), statement->column_text(4), statement->column_text(5),
                    statement->column_text(6), statement->column_text(7), statement->column_text(8),
                    statement->column_text(9), statement->column_int64(10), std::nullopt};
    // Column 11 is tested for NULL before it is read, which keeps an unassigned task apart from
    // one whose assignee is an empty string.
    if (!statement->column_is_null(11)) task.assignee_user_id = statement->column_text(11);
    return std::optional<TicketTask>(std::move(task));
}

}  // namespace kestrune::db::queries
