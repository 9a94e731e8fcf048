// Comments on tasks: append-only notes by the developer (author kind "human") or an agent
// ("agent"), written through the local-write road as creates of `task_comment` (no notice to the
// page: comments are read again when shown). Receipts and flag answers trust only human comments,
// so the author kind is decided by the API edge from the request's actor (request_headers.hpp).
//
// Each call holds the main database lock under `holder` (static text) for its whole work.
// Errors carry their kind: NotFound "task not found: <id>" for an unknown task (and, for the
// project-scoped calls, "task <id> not found" for one outside the project), the road's refusals.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/task_comments.hpp"
#include "sync/local_write.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::services::task_comments {

using db::queries::TaskComment;

struct NewComment {
    std::string task_id;
    std::string author_kind;  // human or agent
    std::string author_detail;
    std::string body;  // a human's stored as sent; an agent's checked and redacted (agent_text.hpp)
};

class TaskCommentService {
public:
    TaskCommentService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road);

    Result<std::vector<TaskComment>> list(const char* holder, const std::string& task_id) const;
    Result<std::vector<TaskComment>> list_in_project(const char* holder, const std::string& project_id,
                                                     const std::string& task_id) const;
    // Fails NotFound "task <id> not found" when the task is not the project's.
    Result<void> require_in_project(const char* holder, const std::string& project_id,
                                    const std::string& task_id) const;
    // Returns the stored comment (created_at stamped by the database).
    Result<TaskComment> create(const char* holder, const NewComment& comment, sync::WriteActor actor) const;
    // The same on the main connection a caller already holds under the labelled lock, outside any
    // transaction of its own (an operation that writes a comment beside its own rows).
    Result<TaskComment> create_held(db::Connection& held, const NewComment& comment, sync::WriteActor actor) const;

private:
    std::shared_ptr<db::DbMutex> db_;
    std::shared_ptr<const sync::LocalWriteRoad> road_;
};

}  // namespace kestrune::services::task_comments
