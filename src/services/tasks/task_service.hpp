// The tasks of a project's plan as the board and the agents read and change them: a phase's pages,
// one task, and creating, changing, deleting and reordering tasks through the local-write road
// (role check on a shared project, operation log, version history, the page's `entities-changed`,
// the session digest).
//
// Requests arrive checked for size and form (the API edge does that); what belongs to the record
// is judged here: the phase must exist, a status is read with `normalize_task_status`, an order is
// at least 1. Each operation holds the main database lock under `holder` (static text naming the
// operation, "task::update_task_inner") for its whole work; the road takes the version-history
// lock after it. Errors carry their kind: NotFound "task not found: <id>" / "phase not found:
// <id>", Invalid for a refused value, the road's "read-only:"/"maintainer-only:" refusals, the
// database's own error otherwise. Safe to call from any thread.
//
// A status change is where the active ticket moves: applying an update that puts a task into
// `in_progress` makes it its project's active ticket (history row, `active_ticket` in the notice),
// and one that takes the active task out of `in_progress` clears it. The road does both inside the
// write's own transaction; `Activation::Suppressed` keeps a call made for a related project from
// activating.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/tasks.hpp"
#include "sync/local_write.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::services::tasks {

using db::queries::Task;

struct TaskPage {
    std::vector<Task> data;                  // list order: task_order, created_at, id
    std::optional<std::string> next_cursor;  // set when more tasks follow
    bool has_more = false;
};

// A new task; the texts are stored as given (absent: "" for spec and acceptance criteria, "[]" for
// the two JSON texts), the status read with `normalize_task_status` (absent: backlog).
struct NewTask {
    std::string phase_id;
    std::string name;
    std::optional<std::string> status{};
    std::optional<std::string> spec{};
    std::optional<std::string> constraints{};
    std::optional<std::string> acceptance_criteria{};
    std::optional<std::string> context_dependencies{};
};

// The members an update asks for; an absent one keeps its stored value. `assignee_user_id`: absent
// leaves it, an empty inner value clears it. A task never changes phase.
struct TaskChanges {
    std::optional<std::string> name{};
    std::optional<std::string> status{};
    std::optional<std::string> spec{};
    std::optional<std::string> constraints{};
    std::optional<std::string> acceptance_criteria{};
    std::optional<std::string> context_dependencies{};
    std::optional<std::int64_t> task_order{};
    std::optional<std::optional<std::string>> assignee_user_id{};
};

struct TaskOrder {
    std::string id;
    std::int64_t order = 0;
};

// Whether a status change into `in_progress` may make the task its project's active ticket.
enum class Activation { Allowed, Suppressed };

// The creation and deletion of TaskService on a main connection the caller already holds (a
// flag answer creates and may remove a ticket inside its own hold).
Result<Task> insert_task(db::Connection& held, const sync::LocalWriteRoad& road, const NewTask& task,
                         sync::WriteActor actor);
Result<void> delete_task(db::Connection& held, const sync::LocalWriteRoad& road, const std::string& id,
                         sync::WriteActor actor);

class TaskService {
public:
    // `db` may be null (every operation then fails Unavailable "the main database is not open").
    TaskService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road);

    // `page_size` tasks of the phase (1 to 500) after the page whose `next_cursor` is `after`
    // (task_cursor.hpp). An unknown phase gives an empty page.
    Result<TaskPage> list(const char* holder, const std::string& phase_id, std::uint32_t page_size,
                          const std::optional<std::string>& after) const;

    Result<Task> get(const char* holder, const std::string& id) const;

    // The task when it belongs to the project; none for an unknown id or another project's task.
    Result<std::optional<Task>> find_in_project(const char* holder, const std::string& project_id,
                                                const std::string& id) const;

    // Put last in its phase (the phase's highest order plus one). Returns the stored task. For the
    // actor "agent" (here and in `update`) the name, spec and acceptance criteria are stored
    // redacted, and a spec or criteria with a control or bidi character is Invalid
    // ("spec contains a disallowed character U+0007"; utterance_scan/agent_text.hpp); a name holding
    // a CR is Invalid too, as a name is one line.
    Result<Task> create(const char* holder, const NewTask& task, sync::WriteActor actor) const;

    // Writes only the members that differ from the stored row, as one update operation; nothing
    // differing records nothing. An unknown task is NotFound before any value is judged. Returns
    // the task as stored afterwards.
    Result<Task> update(const char* holder, const std::string& id, const TaskChanges& changes,
                        sync::WriteActor actor, Activation activation = Activation::Allowed) const;

    // What refers to the task follows the schema (comments and reports go with it, the project's
    // active ticket is cleared).
    Result<void> remove(const char* holder, const std::string& id, sync::WriteActor actor) const;

    // Sets the listed tasks' orders, in list order (a repeated id: the last wins), as one domain
    // operation; every id must be a task of the phase, else nothing changes. Tasks not listed keep
    // their order. An order below 1 is Invalid "task_order must be >= 1" before any lock.
    Result<void> reorder(const char* holder, const std::string& phase_id, const std::vector<TaskOrder>& orders,
                         sync::WriteActor actor) const;

private:
    std::shared_ptr<db::DbMutex> db_;
    std::shared_ptr<const sync::LocalWriteRoad> road_;
};

}  // namespace kestrune::services::tasks
