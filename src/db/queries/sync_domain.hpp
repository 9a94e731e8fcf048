// The task, phase and project reads and writes that domain operations and the post-commit effects
// need: a task's status and phase, its order within a phase, the project of a phase, task or
// enforcement proposal, and the project's active task with its history.
//
// Constant SQL with bound values; the caller holds the connection (inside the apply transaction
// for the writes). Absence is an answer (none), never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct TaskStatusRow {
    std::string status;
    std::string phase_id;
};
Result<std::optional<TaskStatusRow>> read_task_status(Connection& connection, std::string_view task_id);
Result<void> write_task_status(Connection& connection, std::string_view task_id, std::string_view status,
                               std::string_view updated_at);

// The task's order when it is in that phase.
Result<std::optional<std::int64_t>> read_task_order(Connection& connection, std::string_view task_id,
                                                    std::string_view phase_id);
// None for `updated_at` keeps the task's stamp.
Result<void> write_task_order(Connection& connection, std::string_view task_id, std::string_view phase_id,
                              std::int64_t order, std::optional<std::string_view> updated_at);

Result<std::optional<std::string>> task_phase_id(Connection& connection, std::string_view task_id);
Result<std::optional<std::string>> phase_project_id(Connection& connection, std::string_view phase_id);
Result<std::optional<std::string>> proposal_project_id(Connection& connection, std::string_view proposal_id);

// Sets (or with none clears) the project's active task and stamps the project's `updated_at`,
// inside the savepoint "set_active_task_id"; a history row is appended when the project exists and
// the value changed. The task's existence is the column reference's to check.
Result<void> set_active_task_id(Connection& connection, std::string_view project_id,
                                const std::optional<std::string>& task_id);

}  // namespace kestrune::db::queries
