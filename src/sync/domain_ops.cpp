/*
 * Applies named domain operations by checking the payload, choosing a handler by name and writing
 * through the query layer on the caller's connection. The handlers return the field changes they
 * made, and an empty list is a success with nothing to report. The `remote` flag decides what a
 * missing target means, whether later edits can hold back a reorder, and whether the active task
 * moves. Handlers write as they go and undo nothing themselves, so an error return relies on the
 * caller's rollback.
 */
#include "sync/domain_ops.hpp"

#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/queries/sync_domain.hpp"
#include "db/queries/sync_intake.hpp"
#include "db/queries/sync_ops.hpp"
#include "sync/conflicts.hpp"
#include "sync/json_values.hpp"
#include "sync/proposal_seam.hpp"

namespace kestrune::sync {

namespace {

// Per thread, so a guard held on one thread leaves status changes made on others alone.
thread_local bool t_suppress_auto_active_task = false;

constexpr std::string_view kInProgress = "in_progress";

// The member `key` of `args` as text, else "domain op: args missing '<key>'".
Result<std::string> text_arg(const nlohmann::json& args, std::string_view key) {
    auto found = args.find(key);
    if (found == args.end() || !found->is_string()) {
        return fail(AppError::invalid(fmt::format("domain op: args missing '{}'", key)));
    }
    return found->get<std::string>();
}

// JSON integers may be held as signed or unsigned, so both are accepted if they fit in 64 signed
// bits. 9223372036854775807 passes, 9223372036854775808 gives no value, and so does a float such
// as 2.0.
std::optional<std::int64_t> signed_integer(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

Result<std::vector<FieldChange>> set_task_status(db::Connection& connection, const LocalOp& op,
                                                 const nlohmann::json& args, bool remote) {
    auto task_id = text_arg(args, "task_id");
    if (!task_id) return fail(task_id.error());
    auto status = text_arg(args, "status");
    if (!status) return fail(status.error());
    // Read before the write: the old status is needed afterwards for the reported change and for
    // deciding whether the active task moves.
    auto task = db::queries::read_task_status(connection, *task_id);
    if (!task) return fail(task.error());
    if (!*task) {
        if (!remote) return fail(AppError::not_found(fmt::format("set_task_status: task not found: {}", *task_id)));
        if (auto kept = record_missing_target_conflict(connection, op, *task_id, compact_json(args)); !kept) {
            return fail(kept.error());
        }
        // The conflict row now holds the arguments, so the operation counts as applied with no
        // field changed.
        return std::vector<FieldChange>{};
    }
    // A status outside the task table's list fails its CHECK here, and the operation with it.
    if (auto written = db::queries::write_task_status(connection, *task_id, *status, op.created_at); !written) {
        return fail(written.error());
    }
    // The old status passed here is the one read before the write. Reading it again now would give
    // the new status, and follow_active_task would take the move for no change.
    if (auto followed = follow_active_task(connection, remote, (*task)->phase_id, *task_id, (*task)->status, *status);
        !followed) {
        return fail(followed.error());
    }
    return std::vector<FieldChange>{FieldChange{*task_id, "status", (*task)->status, *status}};
}

// What of a received reorder the room's order leaves to write on one task: its `task_order`
// unless an update or reorder the room sequenced after it, or one this device has not sent yet
// (it comes later in the room), set the task's order; its stamp unless any of those changed the
// task, whose `updated_at` is then theirs.
struct ReorderWrite {
    bool order = true;
    bool stamp = true;
};

// Parsing with exceptions off turns malformed text into a discarded value, which is not an object
// and so answers false. The key's presence is what counts: a patch setting `task_order` to null
// still answers true.
bool patch_sets_order(const std::string& payload) {
    const auto parsed = nlohmann::json::parse(payload, nullptr, false);
    const auto patch = parsed.is_object() ? parsed.find("patch") : parsed.end();
    return patch != parsed.end() && patch->is_object() && patch->contains("task_order");
}

// Starts from writing both and lets the later updates switch parts off. A later title change alone
// gives order true and stamp false; a later patch with `task_order` gives false for both. Flags
// never return to true, so the order of the rows does not matter.
Result<ReorderWrite> reorder_write(db::Connection& connection, const LocalOp& op, const std::string& task_id) {
    ReorderWrite write;
    // Without a room sequence number there is nothing to compare against, so just the unsent
    // updates are considered.
    if (op.seq) {
        auto later = db::queries::updates_sequenced_after(connection, "task", task_id, *op.seq);
        if (!later) return fail(later.error());
        for (const auto& row : *later) {
            write.stamp = false;
            if (patch_sets_order(row.payload)) write.order = false;
        }
    }
    auto unsent = db::queries::pending_updates_of(connection, "task", task_id);
    if (!unsent) return fail(unsent.error());
    for (const auto& row : *unsent) {
        write.stamp = false;
        if (patch_sets_order(row.payload)) write.order = false;
    }
    return write;
}

// Handles the entries one by one in list order, so an error on the third leaves the first two
// written until the caller rolls back. An id listed twice is written twice, and the second change
// reports the first one's order as its old value.
Result<std::vector<FieldChange>> reorder_tasks(db::Connection& connection, const LocalOp& op, const nlohmann::json& args,
                                               bool remote) {
    auto phase_id = text_arg(args, "phase_id");
    if (!phase_id) return fail(phase_id.error());
    auto orders = args.find("orders");
    if (orders == args.end() || !orders->is_array()) {
        return fail(AppError::invalid("reorder_tasks: args missing 'orders'"));
    }
    std::vector<FieldChange> changes;
    for (const nlohmann::json& entry : *orders) {
        if (!entry.is_object()) return fail(AppError::invalid("reorder_tasks: each entry in 'orders' must be an object"));
        auto id = entry.find("id");
        if (id == entry.end() || !id->is_string()) return fail(AppError::invalid("reorder_tasks: orders entry missing 'id'"));
        auto order_member = entry.find("order");
        // A missing `order` and one that is not a 64-bit integer both end as no value, and so
        // share one error.
        const auto order = order_member == entry.end() ? std::nullopt : signed_integer(*order_member);
        if (!order) return fail(AppError::invalid("reorder_tasks: orders entry missing integer 'order'"));
        const std::string task_id = id->get<std::string>();
        // The lookup takes the phase as well as the task, so a task that now sits in another phase
        // is treated as missing.
        auto before = db::queries::read_task_order(connection, task_id, *phase_id);
        if (!before) return fail(before.error());
        if (!*before) {
            if (!remote) {
                return fail(AppError::not_found(fmt::format("reorder_tasks: task not found in phase: {}", task_id)));
            }
            if (auto kept = record_missing_target_conflict(connection, op, task_id, compact_json(entry)); !kept) {
                return fail(kept.error());
            }
            // One missing task does not stop a received reorder; the remaining entries still
            // apply.
            continue;
        }
        // This device's own reorder keeps the defaults and writes both order and stamp.
        ReorderWrite write;
        if (remote) {
            auto decided = reorder_write(connection, op, task_id);
            if (!decided) return fail(decided.error());
            write = *decided;
        }
        // A later order already stands, so this entry writes nothing and reports no change. If the
        // room has order 5 at seq 12, a reorder to 2 arriving with seq 10 leaves the 5 in place.
        if (!write.order) continue;
        const std::optional<std::string_view> stamp =
            write.stamp ? std::optional<std::string_view>(op.created_at) : std::nullopt;
        if (auto written = db::queries::write_task_order(connection, task_id, *phase_id, *order, stamp); !written) {
            return fail(written.error());
        }
        changes.push_back(FieldChange{task_id, "task_order", std::to_string(**before), std::to_string(*order)});
    }
    return changes;
}

// The existence check runs just for received operations, where a missing proposal becomes a
// conflict row. A local operation goes straight to accept or reject, whose error fails it. Neither
// path reports field changes.
Result<std::vector<FieldChange>> settle_proposal(db::Connection& connection, const LocalOp& op,
                                                 const nlohmann::json& args, bool remote, bool accept) {
    auto proposal_id = text_arg(args, "proposal_id");
    if (!proposal_id) return fail(proposal_id.error());
    if (remote) {
        auto exists = proposal_exists(connection, *proposal_id);
        if (!exists) return fail(exists.error());
        if (!*exists) {
            if (auto kept = record_missing_target_conflict(connection, op, *proposal_id, compact_json(args)); !kept) {
                return fail(kept.error());
            }
            return std::vector<FieldChange>{};
        }
    }
    auto settled = accept ? accept_proposal(connection, *proposal_id) : reject_proposal(connection, *proposal_id);
    if (!settled) return fail(settled.error());
    return std::vector<FieldChange>{};
}

}  // namespace

Result<std::vector<FieldChange>> apply_domain_op(db::Connection& connection, const LocalOp& op, bool remote) {
    // Stays empty when the payload is not an object or has no text name, which then ends in the
    // unknown-operation error below.
    std::string name;
    if (op.payload.is_object()) {
        if (auto n = op.payload.find("name"); n != op.payload.end() && n->is_string()) name = n->get<std::string>();
    }
    enum class Action { SetTaskStatus, ReorderTasks, Accept, Reject };
    Action action;
    if (name == "set_task_status") action = Action::SetTaskStatus;
    else if (name == "reorder_tasks") action = Action::ReorderTasks;
    else if (name == "accept_proposal") action = Action::Accept;
    else if (name == "reject_proposal") action = Action::Reject;
    else return fail(AppError::invalid(fmt::format("unknown domain op: {}", name)));

    // A recognised name proves that the payload is an object, so `find` can be used on it here.
    auto args = op.payload.find("args");
    if (args == op.payload.end() || !args->is_object()) {
        return fail(AppError::invalid(fmt::format("{}: domain payload missing 'args'", op.entity)));
    }
    switch (action) {
        case Action::SetTaskStatus: return set_task_status(connection, op, *args, remote);
        case Action::ReorderTasks: return reorder_tasks(connection, op, *args, remote);
        case Action::Accept: return settle_proposal(connection, op, *args, remote, true);
        case Action::Reject: return settle_proposal(connection, op, *args, remote, false);
    }
    return std::vector<FieldChange>{};
}

Result<void> follow_active_task(db::Connection& connection, bool remote, std::string_view phase_id,
                                std::string_view task_id, std::string_view old_status, std::string_view new_status) {
    if (remote) return {};
    auto project_id = db::queries::phase_project_id(connection, phase_id);
    if (!project_id) return fail(project_id.error());
    if (!*project_id) return fail(AppError::not_found(fmt::format("phase not found: {}", phase_id)));
    if (old_status == new_status) return {};
    if (new_status == kInProgress) {
        if (t_suppress_auto_active_task) return {};
        return db::queries::set_active_task_id(connection, **project_id, std::string(task_id));
    }
    if (old_status != kInProgress) return {};
    auto active = db::queries::read_active_task_id(connection, **project_id);
    if (!active) return fail(active.error());
    // If A leaves `in_progress` while B is the active task, B stays active. No active task
    // compares unequal too, so there is nothing to clear.
    if (*active != task_id) return {};
    return db::queries::set_active_task_id(connection, **project_id, std::nullopt);
}

// Saving the earlier value lets guards nest: when an inner one ends it puts back true, and
// suppression lasts until the outermost one goes.
SuppressAutoActiveTask::SuppressAutoActiveTask() : previous_(t_suppress_auto_active_task) {
    t_suppress_auto_active_task = true;
}

SuppressAutoActiveTask::~SuppressAutoActiveTask() { t_suppress_auto_active_task = previous_; }

}  // namespace kestrune::sync
