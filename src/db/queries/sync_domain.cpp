/*
 * Reads and writes the few task, phase and project columns that domain operations need, with one
 * constant statement for each step. The single-row reads tell a failed query from a missing row,
 * which they return as none, and the plain writes report success even when no row matched. Only
 * set_active_task_id combines several statements: it compares the old value with the new one under
 * a savepoint to decide whether history gets a row.
 */
#include "db/queries/sync_domain.hpp"

#include "db/connection.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/rows/column_read.hpp"
#include "db/savepoint.hpp"
#include "util/time.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kTaskStatus = "SELECT status, phase_id FROM task WHERE id = ?1";
constexpr std::string_view kWriteTaskStatus = "UPDATE task SET status = ?1, updated_at = ?2 WHERE id = ?3";
// The phase is part of the condition, so a task that has moved to another phase reads as none
// instead of giving an order that belongs to a different list.
constexpr std::string_view kTaskOrder = "SELECT task_order FROM task WHERE id = ?1 AND phase_id = ?2";
// COALESCE keeps the present updated_at when ?2 is NULL. The phase condition makes the write a
// no-op for a task that is no longer in that phase.
constexpr std::string_view kWriteTaskOrder =
    "UPDATE task SET task_order = ?1, updated_at = COALESCE(?2, updated_at) WHERE id = ?3 AND phase_id = ?4";
constexpr std::string_view kTaskPhase = "SELECT phase_id FROM task WHERE id = ?1";
constexpr std::string_view kPhaseProject = "SELECT project_id FROM phase WHERE id = ?1";
constexpr std::string_view kProposalProject = "SELECT project_id FROM enforcement_proposal WHERE id = ?1";
constexpr std::string_view kActiveTaskOfProject = "SELECT active_task_id FROM project WHERE id = ?1";
// A column only this device keeps: on a shared project its change leaves `updated_at`, which
// every member must hold alike, as it is.
constexpr std::string_view kSetActiveTask =
    "UPDATE project SET active_task_id = ?1, "
    "updated_at = CASE WHEN EXISTS (SELECT 1 FROM sync_state WHERE project_id = ?2) THEN updated_at "
    "ELSE strftime('%Y-%m-%dT%H:%M:%fZ', 'now') END WHERE id = ?2";
// The id is 16 random bytes written as 32 lowercase hex digits. task_id is NULL in the row that
// records a clearing.
constexpr std::string_view kInsertHistory =
    "INSERT INTO active_ticket_history (id, project_id, task_id, set_at) VALUES (lower(hex(randomblob(16))), ?1, ?2, ?3)";

// Only a failure is passed on; the number of changed rows is lost, so callers of the writes cannot
// tell a missing task from an updated one.
Result<void> done(const Result<std::int64_t>& ran) {
    if (!ran) return fail(ran.error());
    return {};
}

// What the project's active task was before a change: no project row, NULL, or a task.
struct PreviousActive {
    // Needed because task_id is none in two cases: no project row, and a project without an active
    // task. Only the second may lead to a history row.
    bool project_exists = false;
    std::optional<std::string> task_id;
};

Result<PreviousActive> previous_active(Connection& connection, std::string_view project_id) {
    auto statement = connection.prepare(kActiveTaskOfProject);
    if (!statement) return fail(statement.error());
    statement->bind(1, std::string(project_id));
    auto has_row = statement->step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) return PreviousActive{};
    // A NULL here is a normal answer, meaning that no task is active, so it is read as optional.
    auto task = rows::read_optional_text(*statement, 0);
    if (!task) return fail(AppError(std::move(task.error())));
    return PreviousActive{true, std::move(*task)};
}

}  // namespace

Result<std::optional<TaskStatusRow>> read_task_status(Connection& connection, std::string_view task_id) {
    auto statement = connection.prepare(kTaskStatus);
    if (!statement) return fail(statement.error());
    statement->bind(1, std::string(task_id));
    auto has_row = statement->step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) return std::optional<TaskStatusRow>{};
    auto status = rows::read_text(*statement, 0);
    if (!status) return fail(AppError(std::move(status.error())));
    auto phase = rows::read_text(*statement, 1);
    if (!phase) return fail(AppError(std::move(phase.error())));
    return std::optional<TaskStatusRow>{TaskStatusRow{std::move(*status), std::move(*phase)}};
}

Result<void> write_task_status(Connection& connection, std::string_view task_id, std::string_view status,
                               std::string_view updated_at) {
    // The values are bound in the statement's order, status, stamp, id, which differs from the
    // parameter order. All are text, so a swap would compile and go unnoticed.
    return done(connection.execute(kWriteTaskStatus, status, updated_at, task_id));
}

Result<std::optional<std::int64_t>> read_task_order(Connection& connection, std::string_view task_id,
                                                    std::string_view phase_id) {
    auto statement = connection.prepare(kTaskOrder);
    if (!statement) return fail(statement.error());
    statement->bind_all(task_id, phase_id);
    auto has_row = statement->step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) return std::optional<std::int64_t>{};
    auto order = rows::read_integer(*statement, 0);
    if (!order) return fail(AppError(std::move(order.error())));
    return std::optional<std::int64_t>{*order};
}

Result<void> write_task_order(Connection& connection, std::string_view task_id, std::string_view phase_id,
                              std::int64_t order, std::optional<std::string_view> updated_at) {
    return done(connection.execute(kWriteTaskOrder, order, updated_at, task_id, phase_id));
}

Result<std::optional<std::string>> task_phase_id(Connection& connection, std::string_view task_id) {
    return first_optional_text(connection, kTaskPhase, task_id);
}

Result<std::optional<std::string>> phase_project_id(Connection& connection, std::string_view phase_id) {
    return first_optional_text(connection, kPhaseProject, phase_id);
}

Result<std::optional<std::string>> proposal_project_id(Connection& connection, std::string_view proposal_id) {
    return first_optional_text(connection, kProposalProject, proposal_id);
}

// Goes through savepoint, old value, update, history row and release in that order. Any failing
// step returns its error before release() is reached. For an unknown project the update matches
// nothing, no history is written and the call still succeeds.
Result<void> set_active_task_id(Connection& connection, std::string_view project_id,
                                const std::optional<std::string>& task_id) {
    auto savepoint = Savepoint::begin(connection, "set_active_task_id");
    if (!savepoint) return fail(savepoint.error());
    // Must come before the update: read afterwards, the old value would equal the new one and no
    // change would ever reach the history.
    auto before = previous_active(connection, project_id);
    if (!before) return fail(before.error());
    // Runs even when the value stays, so every set moves the project's `updated_at`.
    if (auto set = done(connection.execute(kSetActiveTask, task_id, project_id)); !set) return set;
    // Compares two optionals, so none equals none. From A to B or from A to none adds a row; from
    // A to A or from none to none does not.
    if (before->project_exists && before->task_id != task_id) {
        auto logged = connection.execute(kInsertHistory, project_id, task_id, util::time::now_rfc3339_millis());
        if (!logged) return fail(logged.error());
    }
    return savepoint->release();
}

}  // namespace kestrune::db::queries
