// The comments of tasks: one by id and a task's list, oldest first (insertion order breaking
// ties). Comments are written through the local-write road only. The caller holds the lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct TaskComment {
    std::string id;
    std::string task_id;
    std::string author_kind;  // human or agent
    std::string author_detail;
    std::string body;
    std::string created_at;
};

// NotFound "task_comment not found: <id>" when there is no such row.
Result<TaskComment> get_task_comment(Connection& connection, std::string_view id);
Result<std::vector<TaskComment>> list_comments_for_task(Connection& connection, std::string_view task_id);
// The task's newest comment written by the developer (author kind "human"); none when there is none.
Result<std::optional<TaskComment>> newest_human_comment(Connection& connection, std::string_view task_id);

}  // namespace kestrune::db::queries
