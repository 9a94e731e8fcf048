// Tickets found by a piece of their name, for the page's "belongs to another ticket" picker.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct TaskNameMatch {
    std::string id;
    std::string name;
    std::string status;
    bool operator==(const TaskNameMatch&) const = default;
};

// At most `limit` tasks of the project, other than `except_task_id` and not done, whose name holds
// `text` as a plain substring with ASCII letters compared without case (SQLite's lower() on both
// sides; '%' and '_' are ordinary characters); most recently updated first, then by name.
Result<std::vector<TaskNameMatch>> tasks_with_name_containing(Connection& connection, std::string_view project_id,
                                                              std::string_view except_task_id, std::string_view text,
                                                              std::int64_t limit);

}  // namespace kestrune::db::queries
