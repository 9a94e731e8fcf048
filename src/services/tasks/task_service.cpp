/*
 * Carries out the task operations on the main database: reads go to the query functions, while
 * writes go through the shared road, which needs the project id and so makes each write look up
 * the task's phase first. The public methods take the lock, and the connection is reached through
 * the handle they hold until they return. insert_task and delete_task take no lock themselves and
 * work on a connection the caller holds, so create and remove only wrap them. The first failure
 * ends an operation and is handed back as its result.
 */
#include "services/tasks/task_service.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "db/lock_guard.hpp"
#include "db/log_sync.hpp"
#include "db/queries/phases.hpp"
#include "db/row_id.hpp"
#include "services/tasks/task_cursor.hpp"
#include "services/tasks/task_status.hpp"
#include "services/utterance_scan/agent_text.hpp"
#include "sync/domain_ops.hpp"
#include "sync/requested_members.hpp"
#include "util/text.hpp"

namespace kestrune::services::tasks {

namespace {

constexpr std::string_view kEntity = "task";
constexpr std::string_view kReorderAction = "reorder_tasks";
constexpr std::string_view kJsonArrayDefault = "[]";

// Shared by update and reorder, so both refuse a low order with the same text.
AppError order_too_low() { return AppError::invalid("task_order must be >= 1"); }

// The project a phase belongs to; NotFound "phase not found: <id>" for an unknown phase.
Result<std::string> project_of_phase(db::Connection& held, const std::string& phase_id) {
    auto phase = db::queries::get_phase_row(held, phase_id);
    if (!phase) return fail(phase.error());
    return std::move(phase->project_id);
}

// The synced members an update asks for, in column order; `status` already read.
nlohmann::json requested_values(const TaskChanges& changes, const std::optional<std::string>& status) {
    nlohmann::json values = nlohmann::json::object();
    sync::put_requested(values, "name", changes.name);
    sync::put_requested(values, "status", status);
    sync::put_requested(values, "spec", changes.spec);
    sync::put_requested(values, "constraints", changes.constraints);
    sync::put_requested(values, "acceptance_criteria", changes.acceptance_criteria);
    sync::put_requested(values, "context_dependencies", changes.context_dependencies);
    sync::put_requested(values, "task_order", changes.task_order);
    // This member is optional twice. Outer absent leaves the key out, outer set with an empty
    // inner value writes a JSON null, and a set inner value writes the text. Merging the first two
    // cases would either clear assignees nobody asked to clear or make clearing impossible.
    if (changes.assignee_user_id) {
        const auto& assignee = *changes.assignee_user_id;
        values["assignee_user_id"] = assignee ? nlohmann::json(*assignee) : nlohmann::json(nullptr);
    }
    return values;
}

// An agent's task texts are what the agents that take the task later read (the name reaches every
// agent's SessionStart once the task is the active ticket): all three refuse the characters that
// would hide what they say and are stored redacted, as the agent's prompts are. The MCP route
// holds the name to a stricter check before it gets here. A name is one line: a CR in it is
// refused as the MCP route refuses it, not taken out, which would join the words it parts.
Result<void> as_agent_texts(std::optional<std::string>& name, std::optional<std::string>& spec,
                            std::optional<std::string>& acceptance_criteria) {
    using utterance_scan::present;
    // Runs ahead of the shared check, so a CR in the name is what gets reported whatever the other
    // texts hold. The message shows it as U+000D, 13 in four hex digits.
    if (name && name->find('\r') != std::string::npos) {
        return fail(AppError::invalid(fmt::format("name contains a disallowed character U+{:04X}", unsigned{'\r'})));
    }
    // The texts are reached through the caller's own optionals, which is why the parameters are
    // not const: callers pass copies they own and store what is in them after this call.
    return utterance_scan::take_agent_texts({{"name", present(name)},
                                             {"spec", present(spec)},
                                             {"acceptance_criteria", present(acceptance_criteria)}});
}

// A missing key, a null and a value that is not text all give "", so a caller cannot tell them
// apart. update treats each of them as a missing phase.
std::string text_member(const nlohmann::json& row, const char* key) {
    auto found = row.find(key);
    return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

TaskService::TaskService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road)
    : db_(std::move(db)), road_(std::move(road)) {}

Result<TaskPage> TaskService::list(const char* holder, const std::string& phase_id, std::uint32_t page_size,
                                   const std::optional<std::string>& after) const {
    std::optional<db::queries::TaskPageKey> resume;
    // The cursor is read before the lock is taken, so a bad one is refused without waiting for the
    // database.
    if (after) {
        auto read = decode_task_cursor(*after);
        if (!read) return fail(std::move(read.error()));
        resume = std::move(*read);
    }
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    auto tasks = db::queries::list_tasks_page(**connection, phase_id, page_size, resume);
    if (!tasks) return fail(tasks.error());
    TaskPage page;
    page.data = std::move(*tasks);
    // A row beyond page_size only tells that more tasks follow and is not handed out. With
    // page_size 2 and rows A, B, C, C is dropped and the cursor is made from B, so the next page
    // starts at C. The drop must come before the encoding, or C would be skipped. page_size must
    // be at least 1, so that a row is left to encode.
    if (page.data.size() > page_size) {
        page.data.pop_back();
        page.has_more = true;
        page.next_cursor = encode_task_cursor(page.data.back());
    }
    return page;
}

Result<Task> TaskService::get(const char* holder, const std::string& id) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    return db::queries::get_task_row(**connection, id);
}

Result<std::optional<Task>> TaskService::find_in_project(const char* holder, const std::string& project_id,
                                                         const std::string& id) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    return db::queries::find_task_in_project(**connection, project_id, id);
}

Result<Task> insert_task(db::Connection& held, const sync::LocalWriteRoad& road, const NewTask& task,
                        sync::WriteActor actor) {
    // Looked up first, so an unknown phase is refused before an id or an order is worked out.
    auto project_id = project_of_phase(held, task.phase_id);
    if (!project_id) return fail(project_id.error());
    auto id = db::new_row_id(held);
    if (!id) return fail(id.error());
    // The default passes through the same reading as a sent status, so the row below holds only
    // values that normalize_task_status gives.
    auto status = normalize_task_status(task.status.value_or(std::string(kBacklog)));
    if (!status) return fail(status.error());
    // Under the same hold as the write, so two creations never share an order.
    auto order = db::queries::next_task_order(held, task.phase_id);
    if (!order) return fail(order.error());
    // Absent texts become "" or "[]" here, so every member of the row has a value and none is
    // null.
    nlohmann::json row{
        {"id", *id},
        {"phase_id", task.phase_id},
        {"name", task.name},
        {"status", *status},
        {"spec", task.spec.value_or("")},
        {"constraints", task.constraints.value_or(std::string(kJsonArrayDefault))},
        {"acceptance_criteria", task.acceptance_criteria.value_or("")},
        {"context_dependencies", task.context_dependencies.value_or(std::string(kJsonArrayDefault))},
        {"task_order", *order},
    };
    auto written = road.create(held, *project_id, kEntity, std::move(row), actor);
    if (!written) return fail(written.error());
    // Read back by the id made above instead of built from the input, so the caller also gets
    // members the row above does not set, such as created_at.
    return db::queries::get_task_row(held, *id);
}

Result<void> delete_task(db::Connection& held, const sync::LocalWriteRoad& road, const std::string& id,
                         sync::WriteActor actor) {
    // The row is needed for its phase, which leads to the project the road asks for. Reading it
    // first also makes an unknown task fail before the road is called.
    auto task = db::queries::get_task_row(held, id);
    if (!task) return fail(task.error());
    auto project_id = project_of_phase(held, task->phase_id);
    if (!project_id) return fail(project_id.error());
    auto removed = road.remove(held, *project_id, kEntity, id, actor);
    if (!removed) return fail(removed.error());
    return {};
}

Result<Task> TaskService::create(const char* holder, const NewTask& sent, sync::WriteActor actor) const {
    // A copy, because an agent's texts are rewritten in place and the caller's value is const. For
    // other actors it is passed on unchanged.
    NewTask task = sent;
    if (actor.kind == "agent") {
        // The name is a plain string here but the check takes an optional, so it is wrapped for
        // the call and moved back afterwards. Without the move back, the unredacted name would be
        // stored.
        std::optional<std::string> name = task.name;
        if (auto ok = as_agent_texts(name, task.spec, task.acceptance_criteria); !ok) return fail(ok.error());
        task.name = std::move(*name);
    }
    // The create's sync is taken after the lock: a create coming meanwhile does not wait for it.
    return db::write_then_sync(db_, holder, [&](db::Connection& held) { return insert_task(held, *road_, task, actor); });
}

Result<Task> TaskService::update(const char* holder, const std::string& id, const TaskChanges& sent,
                                 sync::WriteActor actor, Activation activation) const {
    // The order and an agent's texts are judged without the lock, and so ahead of the lookup of
    // the task. The status is judged only once the row is found.
    if (sent.task_order && *sent.task_order < 1) return fail(order_too_low());
    TaskChanges changes = sent;
    if (actor.kind == "agent") {
        if (auto ok = as_agent_texts(changes.name, changes.spec, changes.acceptance_criteria); !ok) return fail(ok.error());
    }
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    // Two levels to test: the outer result tells whether the read worked, the inner value whether
    // there is such a row.
    auto stored = road_->read_row(held, kEntity, id);
    if (!stored) return fail(stored.error());
    if (!*stored) return fail(AppError::not_found("task not found: " + util::text::quoted_value(id)));
    std::optional<std::string> status;
    // Normalized before the values are built, so the road compares stored names: "complete" sent
    // for a task stored as "done" is no difference.
    if (changes.status) {
        auto normalized = normalize_task_status(*changes.status);
        if (!normalized) return fail(normalized.error());
        status = std::move(*normalized);
    }
    // Copied out of the row, which is moved into the road's update further down and must not be
    // read after that.
    const std::string phase_id = text_member(**stored, "phase_id");
    if (phase_id.empty()) return fail(AppError::internal("task " + id + ": row missing phase_id"));
    auto project_id = project_of_phase(held, phase_id);
    if (!project_id) return fail(project_id.error());
    // The guard exists only when activation is suppressed; the optional lets it be built on that
    // condition and still outlive the if. It has to be in place before the road's update, where a
    // status change can activate the task.
    std::optional<sync::SuppressAutoActiveTask> no_activation;
    if (activation == Activation::Suppressed) no_activation.emplace();
    // The row read above goes along as the base the requested values are compared with. It was
    // read under this same hold, so no other holder of the lock can change it in between.
    auto written =
        road_->update(held, *project_id, kEntity, id, requested_values(changes, status), std::move(**stored), actor);
    // Ends the suppression as soon as the write is over, whether it worked or not, and before the
    // read back.
    no_activation.reset();
    if (!written) return fail(written.error());
    return db::queries::get_task_row(held, id);
}

Result<void> TaskService::remove(const char* holder, const std::string& id, sync::WriteActor actor) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    return delete_task(**connection, *road_, id, actor);
}

Result<void> TaskService::reorder(const char* holder, const std::string& phase_id,
                                  const std::vector<TaskOrder>& orders, sync::WriteActor actor) const {
    // The whole list is checked and turned into JSON before the lock. One entry with order 0
    // refuses the request, even when the entries before it were fine.
    nlohmann::json listed = nlohmann::json::array();
    for (const TaskOrder& entry : orders) {
        if (entry.order < 1) return fail(order_too_low());
        listed.push_back(nlohmann::json{{"id", entry.id}, {"order", entry.order}});
    }
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    auto project_id = project_of_phase(held, phase_id);
    if (!project_id) return fail(project_id.error());
    // For task "a" moved to 2 in phase "p" the arguments are
    // {"phase_id":"p","orders":[{"id":"a","order":2}]}. An empty list is not refused here and goes
    // on as an empty array.
    nlohmann::json args{{"phase_id", phase_id}, {"orders", std::move(listed)}};
    // The id given along with the entity is the phase's, not a task's, since one operation covers
    // all the listed tasks.
    auto applied = road_->domain(held, *project_id, kEntity, phase_id, kReorderAction, std::move(args), actor);
    if (!applied) return fail(applied.error());
    return {};
}

}  // namespace kestrune::services::tasks
