// The task rows the active ticket reads: one task with every column, and the project its phase
// belongs to. Constant SQL with bound values; the caller holds the main database lock.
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

struct TicketTask {
    std::string id;
    std::string phase_id;
    std::string name;
    std::string status;
    std::string spec;
    std::string constraints;
    std::string acceptance_criteria;
    std::string context_dependencies;
    std::string created_at;
    std::string updated_at;
    std::int64_t task_order = 0;
    std::optional<std::string> assignee_user_id;
};

Result<std::optional<TicketTask>> read_ticket_task(Connection& connection, std::string_view task_id);

}  // namespace kestrune::db::queries
