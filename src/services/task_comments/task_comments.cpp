/*
 * Reads and writes a task's comments by handing the work to shared helpers: the reading calls go
 * through the task-row functions with the comment query as their row source, and the writing calls
 * send a JSON row down the local-write road. `create` takes the database lock and passes the held
 * connection to `create_held`, which does the rest, so a caller that already holds the lock enters
 * there.
 */
#include "services/task_comments/task_comments.hpp"

#include <nlohmann/json.hpp>

#include "db/lock_guard.hpp"
#include "db/queries/tasks.hpp"
#include "db/row_id.hpp"
#include "db/task_rows.hpp"
#include "services/utterance_scan/agent_text.hpp"

namespace kestrune::services::task_comments {

namespace {

constexpr std::string_view kEntity = "task_comment";

}  // namespace

TaskCommentService::TaskCommentService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road)
    : db_(std::move(db)), road_(std::move(road)) {}

Result<std::vector<TaskComment>> TaskCommentService::list(const char* holder, const std::string& task_id) const {
    return db::list_task_rows(db_, holder, task_id, db::queries::list_comments_for_task);
}

Result<std::vector<TaskComment>> TaskCommentService::list_in_project(const char* holder, const std::string& project_id,
                                                                     const std::string& task_id) const {
    return db::list_project_task_rows(db_, holder, project_id, task_id, db::queries::list_comments_for_task);
}

Result<void> TaskCommentService::require_in_project(const char* holder, const std::string& project_id,
                                                    const std::string& task_id) const {
    return db::require_project_task(db_, holder, project_id, task_id);
}

Result<TaskComment> TaskCommentService::create(const char* holder, const NewComment& comment,
                                               sync::WriteActor actor) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    // `connection` lives until this call has returned, so one lock covers the project lookup, the
    // new id, the write and the read back.
    return create_held(**connection, comment, actor);
}

Result<TaskComment> TaskCommentService::create_held(db::Connection& held, const NewComment& comment,
                                                    sync::WriteActor actor) const {
    // An agent's comment is read by the agents that later take the task: it refuses the characters
    // that would hide what it says and is stored redacted, as the agent's prompts are.
    std::string body = comment.body;
    // Either sign of an agent is enough: a comment marked "human" but sent by an actor of kind
    // "agent" is still checked and redacted. The check sees normalised line endings, and redaction
    // comes last, on the text that passed.
    if (comment.author_kind == "agent" || actor.kind == "agent") {
        body = utterance_scan::normalize_line_endings(body);
        if (auto ok = utterance_scan::check_agent_text("body", body); !ok) return fail(ok.error());
        body = utterance_scan::redact_agent_text(body);
    }
    // The comment names only its task, while the road also needs the project. A failed lookup ends
    // the call before an id is made.
    auto project_id = db::queries::task_project_id(held, comment.task_id);
    if (!project_id) return fail(project_id.error());
    auto id = db::new_row_id(held);
    if (!id) return fail(id.error());
    nlohmann::json row = {{"id", *id},
                          {"task_id", comment.task_id},
                          {"author_kind", comment.author_kind},
                          {"author_detail", comment.author_detail},
                          {"body", std::move(body)}};
    if (auto written = road_->create(held, *project_id, kEntity, std::move(row), actor); !written) {
        return fail(written.error());
    }
    // The row sent above carries no created_at, so the complete comment has to come from the
    // database.
    return db::queries::get_task_comment(held, *id);
}

}  // namespace kestrune::services::task_comments
