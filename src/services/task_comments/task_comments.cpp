#include "services/task_comments/task_comments.hpp"

#include <nlohmann/json.hpp>

#include "db/lock_guard.hpp"
#include "db/queries/sync_domain.hpp"
#include "db/queries/tasks.hpp"
#include "db/row_id.hpp"
#include "services/utterance_scan/agent_text.hpp"

namespace kestrune::services::task_comments {

namespace {

constexpr std::string_view kEntity = "task_comment";

}  // namespace

TaskCommentService::TaskCommentService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road)
    : db_(std::move(db)), road_(std::move(road)) {}

Result<std::vector<TaskComment>> TaskCommentService::list(const char* holder, const std::string& task_id) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    if (auto task = db::queries::get_task_row(**connection, task_id); !task) return fail(task.error());
    return db::queries::list_comments_for_task(**connection, task_id);
}

Result<std::vector<TaskComment>> TaskCommentService::list_in_project(const char* holder, const std::string& project_id,
                                                                     const std::string& task_id) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    if (auto known = db::queries::require_task_in_project(**connection, project_id, task_id); !known) {
        return fail(known.error());
    }
    return db::queries::list_comments_for_task(**connection, task_id);
}

Result<void> TaskCommentService::require_in_project(const char* holder, const std::string& project_id,
                                                    const std::string& task_id) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    return db::queries::require_task_in_project(**connection, project_id, task_id);
}

Result<TaskComment> TaskCommentService::create(const char* holder, const NewComment& comment,
                                               sync::WriteActor actor) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    return create_held(**connection, comment, actor);
}

Result<TaskComment> TaskCommentService::create_held(db::Connection& held, const NewComment& comment,
                                                    sync::WriteActor actor) const {
    // An agent's comment is read by the agents that later take the task: it refuses the characters
    // that would hide what it says and is stored redacted, as the agent's prompts are.
    std::string body = comment.body;
    if (comment.author_kind == "agent" || actor.kind == "agent") {
        body = utterance_scan::normalize_line_endings(body);
        if (auto ok = utterance_scan::check_agent_text("body", body); !ok) return fail(ok.error());
        body = utterance_scan::redact_agent_text(body);
    }
    auto task = db::queries::get_task_row(held, comment.task_id);
    if (!task) return fail(task.error());
    auto project_id = db::queries::phase_project_id(held, task->phase_id);
    if (!project_id) return fail(project_id.error());
    if (!*project_id) return fail(AppError::not_found("phase not found: " + task->phase_id));
    auto id = db::new_row_id(held);
    if (!id) return fail(id.error());
    nlohmann::json row = {{"id", *id},
                          {"task_id", comment.task_id},
                          {"author_kind", comment.author_kind},
                          {"author_detail", comment.author_detail},
                          {"body", std::move(body)}};
    if (auto written = road_->create(held, **project_id, kEntity, std::move(row), actor); !written) {
        return fail(written.error());
    }
    return db::queries::get_task_comment(held, *id);
}

}  // namespace kestrune::services::task_comments
