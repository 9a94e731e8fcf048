// A project's active ticket: the task its agents serve now, kept in `project.active_task_id`
// with every change appended to `active_ticket_history`.
//
// A set moves the project's `updated_at` even when the ticket stays, writes a history row only
// when it changed, tells the page ("active_ticket") and rebuilds the project's session digest, so
// the agents' session-start files name the ticket. An agent's set with a session records a
// `set_active_ticket` work intent. No sync operation: the active ticket stays on this device.
//
// Each call holds the main database lock under `holder` (static text) for its whole work, the
// digest rebuild and the intent included. Errors carry their kind: NotFound for an unknown
// project, task or phase; Invalid for the page's task of another project (an agent's is NotFound,
// as if absent).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "db/queries/tasks.hpp"

namespace kestrune::db {
class DbMutex;
}
namespace kestrune::sync {
class EntityEvents;
}

namespace kestrune::services::active_ticket {

using db::queries::Task;

// The agent's side of a set: its validated session hint and normalised folder.
struct AgentSet {
    std::optional<std::string> session_id;
    std::optional<std::string> cwd;
};

class ActiveTicketService {
public:
    // `events` may be null (nothing announced); `data_dir` is where a project without a known
    // folder has its digest written.
    ActiveTicketService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<sync::EntityEvents> events,
                        std::filesystem::path data_dir);

    // None when the project has no active ticket.
    Result<std::optional<Task>> get(const char* holder, const std::string& project_id) const;

    // Sets (`task_id`) or clears (none) the ticket; the task as stored now, none after a clear.
    // `agent` marks an agent's set (MCP): a task of another project then reads as absent.
    Result<std::optional<Task>> set(const char* holder, const std::string& project_id,
                                          const std::optional<std::string>& task_id,
                                          const std::optional<AgentSet>& agent) const;

private:
    std::shared_ptr<db::DbMutex> db_;
    std::shared_ptr<sync::EntityEvents> events_;
    std::filesystem::path data_dir_;
};

}  // namespace kestrune::services::active_ticket
