// What the agents' task routes need beside the task service: confining a phase to the token's
// project, the signed-in developer's id shown with a page, and the `status_change` work intent
// recorded when an agent starts a ticket for its session.
//
// The main database lock is taken under `holder` (static text) for each call alone; the registry
// database's own lock only after it is released.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::services::agent_tasks {

using Registry = core::PoisonMutex<std::unique_ptr<db::Connection>>;

class AgentTaskService {
public:
    // `registry` may be null (no viewer id).
    AgentTaskService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<Registry> registry);

    // Fails NotFound "phase <id> not found" unless the phase belongs to the project.
    Result<void> require_phase_in_project(const char* holder, const std::string& project_id,
                                          const std::string& phase_id) const;

    // The sign-in service's user id of this installation's account; none without one.
    Result<std::optional<std::string>> viewer_user_id() const;

    // Best effort: a poisoned lock or a failed write is only logged.
    void record_status_change(const char* holder, const std::string& project_id, const std::string& task_id,
                              const std::string& task_name, const std::string& session_id,
                              const std::optional<std::string>& cwd) const;

private:
    std::shared_ptr<db::DbMutex> db_;
    std::shared_ptr<Registry> registry_;
};

}  // namespace kestrune::services::agent_tasks
