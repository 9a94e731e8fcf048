#include "services/active_ticket/active_ticket.hpp"

#include <array>

#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"
#include "db/queries/sync_domain.hpp"
#include "db/queries/sync_ops.hpp"
#include "services/work_intents/work_intents.hpp"
#include "sync/effect_seams.hpp"
#include "sync/entity_events.hpp"
#include "util/text.hpp"

namespace kestrune::services::active_ticket {

namespace {

Result<void> require_project(db::Connection& held, const std::string& project_id) {
    auto known = db::queries::project_exists(held, project_id);
    if (!known) return fail(known.error());
    if (!*known) return fail(AppError::not_found("project not found: " + project_id));
    return {};
}

Result<Task> require_task(db::Connection& held, const std::string& task_id) {
    return db::queries::get_task_row(held, task_id);
}

}  // namespace

ActiveTicketService::ActiveTicketService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<sync::EntityEvents> events,
                                         std::filesystem::path data_dir)
    : db_(std::move(db)), events_(std::move(events)), data_dir_(std::move(data_dir)) {}

Result<std::optional<Task>> ActiveTicketService::get(const char* holder, const std::string& project_id) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    if (auto known = require_project(held, project_id); !known) return fail(known.error());
    auto active = db::queries::read_active_task_id(held, project_id);
    if (!active) return fail(active.error());
    if (!*active) return std::optional<Task>();
    auto task = require_task(held, **active);
    if (!task) return fail(task.error());
    return std::optional<Task>(std::move(*task));
}

Result<std::optional<Task>> ActiveTicketService::set(const char* holder, const std::string& project_id,
                                                           const std::optional<std::string>& task_id,
                                                           const std::optional<AgentSet>& agent) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    if (auto known = require_project(held, project_id); !known) return fail(known.error());
    if (task_id) {
        auto task = require_task(held, *task_id);
        if (!task) return fail(task.error());
        auto owner = db::queries::phase_project_id(held, task->phase_id);
        if (!owner) return fail(owner.error());
        if (!*owner) return fail(AppError::not_found("phase not found: " + util::text::quoted_value(task->phase_id)));
        if (**owner != project_id) {
            if (agent) return fail(AppError::not_found("task not found: " + util::text::quoted_value(*task_id)));
            return fail(AppError::invalid("task " + *task_id + " belongs to wrong project"));
        }
    }
    if (auto stored = db::queries::set_active_task_id(held, project_id, task_id); !stored) return fail(stored.error());
    if (events_) {
        const std::array<std::string, 1> entities = {"active_ticket"};
        events_->notify(project_id, entities);
    }
    sync::post_commit_seams()->rebuild_session_digest(held, data_dir_, project_id);
    if (!task_id) return std::optional<Task>();
    auto task = require_task(held, *task_id);
    if (!task) return fail(task.error());
    if (agent && agent->session_id) {
        work_intents::record_work_intent(held, project_id, task->id, task->name, *agent->session_id,
                                         "set_active_ticket", agent->cwd);
    }
    return std::optional<Task>(std::move(*task));
}

}  // namespace kestrune::services::active_ticket
