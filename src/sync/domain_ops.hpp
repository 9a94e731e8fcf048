// Domain operations: changes that are not a plain row write, carried as {"name", "args"}.
//
//   set_task_status  args task_id, status   sets the task's status (updated_at = the operation's
//                                            created_at, even when unchanged); the active task follows
//   reorder_tasks    args phase_id, orders  sets each listed task's task_order ([{id, order}], any
//                                            64-bit integer order)
//   accept_proposal  args proposal_id       settles the enforcement proposal (sync/proposal_seam.hpp)
//   reject_proposal  args proposal_id
//
// On a received operation a missing task or proposal becomes a `delete` conflict and the rest goes
// on; on this device's own operation it fails the whole operation. Runs inside the apply
// transaction on the caller's connection; any failure rolls the whole operation back there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "sync/local_op.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync {

// One field a domain operation changed, for the version history.
struct FieldChange {
    std::string entity_id;  // the task id
    std::string field;      // "status" or "task_order"
    std::string old_value;  // integers as decimal text
    std::string new_value;
};

Result<std::vector<FieldChange>> apply_domain_op(db::Connection& connection, const LocalOp& op, bool remote);

// After this device moved a task's status: entering `in_progress` makes it its project's active
// task (unless suppressed on this thread), leaving `in_progress` clears the active task when it was
// this one. Received changes never move the active task.
Result<void> follow_active_task(db::Connection& connection, bool remote, std::string_view phase_id,
                                std::string_view task_id, std::string_view old_status, std::string_view new_status);

// While alive on a thread, a task entering `in_progress` on that thread does not become the active
// task (clearing is unaffected). Restores the previous value when it goes.
class SuppressAutoActiveTask {
public:
    SuppressAutoActiveTask();
    ~SuppressAutoActiveTask();
    SuppressAutoActiveTask(const SuppressAutoActiveTask&) = delete;
    SuppressAutoActiveTask& operator=(const SuppressAutoActiveTask&) = delete;

private:
    bool previous_;
};

}  // namespace kestrune::sync
