/*
 * Takes the database lock, checks the task under it and hands the still-held guard to the caller,
 * so that no other holder of the lock can change the task between the check and the caller's own
 * reads. When the check fails, the guard is released on return.
 */
#include "db/task_rows.hpp"

#include "db/queries/tasks.hpp"

namespace kestrune::db {

Result<DbLockGuard> lock_for_task(const std::shared_ptr<DbMutex>& db, const char* holder, const std::string& task_id,
                                  std::source_location at) {
    auto connection = lock_db(db, holder, at);
    if (!connection) return fail(std::move(connection.error()));
    // The row itself is dropped: only the lookup's success counts, and its error is passed on as
    // it is.
    if (auto task = queries::get_task_row(**connection, task_id); !task) return fail(std::move(task.error()));
    return connection;
}

Result<DbLockGuard> lock_for_project_task(const std::shared_ptr<DbMutex>& db, const char* holder,
                                          const std::string& project_id, const std::string& task_id,
                                          std::source_location at) {
    auto connection = lock_db(db, holder, at);
    if (!connection) return fail(std::move(connection.error()));
    if (auto known = queries::require_task_in_project(**connection, project_id, task_id); !known) {
        return fail(std::move(known.error()));
    }
    return connection;
}

Result<void> require_project_task(const std::shared_ptr<DbMutex>& db, const char* holder,
                                  const std::string& project_id, const std::string& task_id,
                                  std::source_location at) {
    auto connection = lock_for_project_task(db, holder, project_id, task_id, at);
    if (!connection) return fail(std::move(connection.error()));
    // The guard is released on return, so the answer may be outdated at once; reads that depend on
    // it belong under `lock_for_project_task`.
    return {};
}

}  // namespace kestrune::db
