// Reading the rows that hang from one task (its comments, its reports) on the main connection.
//
// Each call takes the labelled lock under `holder` (static text) for its whole work and looks the
// task up before anything else, so an unknown task is an error, never an empty list: NotFound
// "task not found: <id>"; in a project's scope NotFound "task <id> not found" for a task of another
// project as for an unknown one, so that an agent of one project learns nothing of another's tasks.
#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <utility>

#include "core/app_error.hpp"
#include "db/lock_guard.hpp"

namespace kestrune::db {

// The lock, held once the task is known (in the project's scope for the second form).
Result<DbLockGuard> lock_for_task(const std::shared_ptr<DbMutex>& db, const char* holder, const std::string& task_id,
                                  std::source_location at = std::source_location::current());
Result<DbLockGuard> lock_for_project_task(const std::shared_ptr<DbMutex>& db, const char* holder,
                                          const std::string& project_id, const std::string& task_id,
                                          std::source_location at = std::source_location::current());

// Only the check: whether the task is the project's.
Result<void> require_project_task(const std::shared_ptr<DbMutex>& db, const char* holder,
                                  const std::string& project_id, const std::string& task_id,
                                  std::source_location at = std::source_location::current());

// `rows_of(connection, task_id)` (a query returning a Result) once the task is known.
template <typename RowsOf>
auto list_task_rows(const std::shared_ptr<DbMutex>& db, const char* holder, const std::string& task_id,
                    RowsOf&& rows_of, std::source_location at = std::source_location::current())
    -> decltype(rows_of(std::declval<Connection&>(), task_id)) {
    auto connection = lock_for_task(db, holder, task_id, at);
    if (!connection) return fail(std::move(connection.error()));
    return rows_of(**connection, task_id);
}

template <typename RowsOf>
auto list_project_task_rows(const std::shared_ptr<DbMutex>& db, const char* holder, const std::string& project_id,
                            const std::string& task_id, RowsOf&& rows_of,
                            std::source_location at = std::source_location::current())
    -> decltype(rows_of(std::declval<Connection&>(), task_id)) {
    auto connection = lock_for_project_task(db, holder, project_id, task_id, at);
    if (!connection) return fail(std::move(connection.error()));
    return rows_of(**connection, task_id);
}

}  // namespace kestrune::db
