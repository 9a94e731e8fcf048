// Reads of the task table: one task, a task within a project, a phase's tasks whole or by pages,
// and the order a new task of a phase gets. Writes go through the local-write road.
//
// Every list orders a phase's tasks by (task_order, created_at, id): orders need not be unique, so
// the creation time and then the id break ties and every page boundary is exact. Constant SQL with
// bound values only; the caller holds the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// One row of `task`, its twelve columns in table order.
struct Task {
    std::string id;
    std::string phase_id;
    std::string name;
    std::string status;  // backlog, pending, in_progress, review or done
    std::string spec;
    std::string constraints;  // stored JSON text
    std::string acceptance_criteria;
    std::string context_dependencies;  // stored JSON text, or empty
    std::string created_at;
    std::string updated_at;
    std::int64_t task_order = 0;
    std::optional<std::string> assignee_user_id;
    bool operator==(const Task&) const = default;
};

// Where a page resumes: strictly after this position of the sort key. A bare order (an old
// client's cursor) resumes after every task of that order.
struct TaskPageKey {
    std::int64_t task_order = 0;
    std::optional<std::string> created_at;  // none: the bare-order form
    std::string id;
};

// NotFound "task not found: <id>" when there is no such row.
Result<Task> get_task_row(Connection& connection, const std::string& task_id);

// The task only when its phase belongs to `project_id`; none for an unknown id and for a task of
// another project alike.
Result<std::optional<Task>> find_task_in_project(Connection& connection, const std::string& project_id,
                                                 const std::string& task_id);

// Fails with NotFound "task <id> not found" unless the task's phase belongs to `project_id`: an
// agent of one project learns nothing of another project's tasks.
Result<void> require_task_in_project(Connection& connection, const std::string& project_id, const std::string& task_id);

// The project the task's phase belongs to: NotFound "task not found: <id>" for an unknown task,
// NotFound "phase not found: <phase id>" for a task whose phase is gone.
Result<std::string> task_project_id(Connection& connection, const std::string& task_id);

// At most `limit` + 1 tasks of the phase in list order after `after`: the extra row tells the
// caller that more follow.
Result<std::vector<Task>> list_tasks_page(Connection& connection, const std::string& phase_id, std::uint32_t limit,
                                          const std::optional<TaskPageKey>& after);

// One more than the highest order of the phase; 1 for an empty phase.
Result<std::int64_t> next_task_order(Connection& connection, const std::string& phase_id);

}  // namespace kestrune::db::queries
