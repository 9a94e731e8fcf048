// The reads by which a commit is attributed to tickets: whether an id is a task of the project,
// the open-phase tasks whose name contains a ticket token, and the messages of the project's
// latest recorded commits (for trailer discipline).
//
// Constant SQL with bound values only; the caller holds the main database lock.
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

Result<bool> task_in_project(Connection& connection, const std::string& task_id, const std::string& project_id);

struct TaskByToken {
    std::string id, name, status;
};
// Tasks of phases that are neither complete nor skipped whose name contains `token`: in progress
// or in review first, then the most recently updated.
Result<std::vector<TaskByToken>> tasks_naming_token(Connection& connection, const std::string& project_id,
                                                    const std::string& token);

// One message per recorded commit dated before `at` (by its earliest change event), newest first,
// at most `limit`; a commit stored without a message gives none.
Result<std::vector<std::optional<std::string>>> recent_commit_messages(Connection& connection,
                                                                       const std::string& project_id,
                                                                       const std::string& at, std::int64_t limit);

}  // namespace kestrune::db::queries
