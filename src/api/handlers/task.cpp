/*
 * Serves the task routes: list, create, read, update, delete and reorder. Each handler records its
 * span fields, checks what the body gives, works out the author for a write, and calls the shared
 * task service with the operation's label. Create and update bodies are first copied into the
 * service's own types and checked there by one common routine, which may rewrite the constraints,
 * so the service receives the normalised copy. Service errors pass through `into_api`, and tasks
 * are written by one serializer, so a listed task and a single one have the same form.
 */
#include "api/handlers/task.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/field_checks.hpp"
#include "api/handler_frame.hpp"
#include "api/pagination.hpp"
#include "api/query_record.hpp"
#include "api/records/task_bodies.hpp"
#include "api/records/task_form.hpp"
#include "api/request_headers.hpp"
#include "api/request_log.hpp"
#include "api/write_actor.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/tasks/task_service.hpp"
#include "util/json/page.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace tasks = services::tasks;

constexpr const char* kTarget = "kestrune_lib::api::handlers::task";
constexpr const char* kReorderTarget = "kestrune_lib::api::handlers::task::task_reorder";
constexpr Operation kListTasks{kTarget, "list_tasks", "task::list_tasks"};
constexpr Operation kCreateTask{kTarget, "create_task", "task::create_task_core"};
constexpr Operation kGetTask{kTarget, "get_task", "task::get_task"};
constexpr Operation kUpdateTask{kTarget, "update_task", "task::update_task_inner"};
constexpr Operation kDeleteTask{kTarget, "delete_task", "task::delete_task"};
constexpr Operation kReorderTasks{kReorderTarget, "reorder_tasks", "task_reorder::reorder_tasks"};

const tasks::TaskService& service(const Request& request) { return *request.state->tasks; }

JsonBody task_json(const tasks::Task& task) {
    util::json::Writer writer;
    records::serialize_task(writer, task);
    return JsonBody::from(std::move(writer));
}

// The span fields of the operations named by a task id: its debug form and the plain text.
void record_task_id(Request& request, std::string_view id) {
    request.span->record({"id", truncate_for_log(query_debug(std::string(id)))});
    request.span->record({"task_id", truncate_for_log(id)});
}

// Gives a pointer into the optional itself, or null when it is empty. The pointer is good only
// while that optional lives and is not reassigned, so pass a named object, never a temporary.
template <typename Text>
const std::string* given(const std::optional<Text>& value) {
    return value ? &*value : nullptr;
}

// The long texts both a create and an update may give, checked in the order the routes promise:
// name, spec, constraints (normalised in place), acceptance criteria, context dependencies.
struct GivenTexts {
    // Null means the text was not given and its check is skipped.
    const std::string* name = nullptr;
    const std::string* spec = nullptr;
    // Points to the whole optional, and not to const, because the check replaces the text with its
    // normalised form. The others are only read.
    std::optional<std::string>* constraints = nullptr;
    const std::string* acceptance_criteria = nullptr;
    const std::string* context_dependencies = nullptr;
};

// Stops at the first refusal, so a body with a bad name and a bad spec is answered for the name
// alone. Moving a block changes which error the caller sees.
ApiResult<void> check_texts(const GivenTexts& texts) {
    if (texts.name) {
        if (auto ok = validate_short_text("name", *texts.name); !ok) return ok;
    }
    if (texts.spec) {
        if (auto ok = validate_long_text("spec", *texts.spec); !ok) return ok;
    }
    // Two tests for two things: the pointer may be null, and the optional it points to may be
    // empty. Only a text that is present is normalised.
    if (texts.constraints && *texts.constraints) {
        auto normalized = normalize_constraints(**texts.constraints);
        if (!normalized) return api_fail(std::move(normalized.error()));
        *texts.constraints = std::move(*normalized);
    }
    if (texts.acceptance_criteria) {
        if (auto ok = validate_long_text("acceptance_criteria", *texts.acceptance_criteria); !ok) return ok;
    }
    if (texts.context_dependencies) {
        if (auto ok = validate_json_field("context_dependencies", *texts.context_dependencies); !ok) return ok;
    }
    return {};
}

// The body is const, so the task is a copy that the checks may alter. The fields are filled by
// position and must stay in the order `NewTask` declares them.
ApiResult<tasks::NewTask> checked_new_task(const records::CreateTaskRequest& body) {
    tasks::NewTask task{body.phase_id,  body.name,        body.status,
                        body.spec,      body.constraints, body.acceptance_criteria,
                        body.context_dependencies};
    // The name is passed by address without `given`: a create always has one, so it is always
    // checked. The pointers lead into `task`, which outlives the call.
    if (auto ok = check_texts({&task.name, given(task.spec), &task.constraints, given(task.acceptance_criteria),
                               given(task.context_dependencies)});
        !ok) {
        return api_fail(std::move(ok.error()));
    }
    return task;
}

ApiResult<tasks::TaskChanges> checked_changes(const records::UpdateTaskRequest& body) {
    tasks::TaskChanges changes{body.name,
                               body.status,
                               body.spec,
                               body.constraints,
                               body.acceptance_criteria,
                               body.context_dependencies,
                               body.task_order,
                               body.assignee_user_id};
    // Here the name is optional too. An update that gives only a status passes null for all but
    // the constraints, whose optional is then empty, and no text check runs.
    if (auto ok = check_texts({given(changes.name), given(changes.spec), &changes.constraints,
                               given(changes.acceptance_criteria), given(changes.context_dependencies)});
        !ok) {
        return api_fail(std::move(ok.error()));
    }
    // Orders start at 1: an order of 0 is refused, 1 passes, and an update without an order skips
    // the test.
    if (changes.task_order && *changes.task_order < 1) {
        return api_fail(ApiError::bad_request("task_order must be >= 1"));
    }
    // There are two optionals, one inside the other. If either is empty there is no text to check,
    // and the value goes on to the service as it came, which keeps the two empty states apart.
    // Only an actual id is measured.
    if (changes.assignee_user_id && *changes.assignee_user_id) {
        if (auto ok = validate_short_text("assignee_user_id", **changes.assignee_user_id); !ok) {
            return api_fail(std::move(ok.error()));
        }
    }
    return changes;
}

}  // namespace

Endpoint list_tasks_endpoint() {
    FrameOptions options;
    options.span_params = {"phase_id"};
    return handle_json(kListTasks, [](Request& request) -> ApiResult<JsonBody> {
        const auto& pagination = query_of<PaginationParams>(request);
        // The pagination is recorded before the query runs, so the span of a failed listing shows
        // it as well.
        request.span->record({"pagination", truncate_for_log(query_debug_form(pagination))});
        // The path parameter is dereferenced unchecked, so this endpoint must be mounted on a
        // route that names `phase_id`. The same holds for the reorder route, and for `id` in the
        // handlers of a single task.
        auto page = into_api(service(request).list(kListTasks.label, std::string(*request.param("phase_id")),
                                                   pagination.page_size(), pagination.after));
        if (!page) return api_fail(std::move(page.error()));
        util::json::Writer writer;
        util::json::write_page(writer, page->data, page->next_cursor, page->has_more, records::serialize_task);
        return JsonBody::from(std::move(writer));
    }, with_query<PaginationParams>(std::move(options)));
}

// Uses `handle_response`, not `handle_json`, because the handler picks its own status, 201. Delete
// and reorder do so for their 204.
Endpoint create_task_endpoint() {
    return handle_response(kCreateTask, [](Request& request) -> ApiResult<Response> {
        auto task = checked_new_task(json_body<records::CreateTaskRequest>(request));
        // A refused body returns here, before the author is read or the service is called.
        if (!task) return api_fail(std::move(task.error()));
        const Actor actor = request_actor(request);
        auto created = into_api(service(request).create(kCreateTask.label, *task, write_actor(actor)));
        if (!created) return api_fail(std::move(created.error()));
        return Response::json(201, task_json(*created).text);
    }, with_json_body<records::CreateTaskRequest>());
}

Endpoint get_task_endpoint() {
    return handle_json(kGetTask, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id(*request.param("id"));
        record_task_id(request, id);
        auto task = into_api(service(request).get(kGetTask.label, id));
        if (!task) return api_fail(std::move(task.error()));
        return task_json(*task);
    });
}

Endpoint update_task_endpoint() {
    return handle_json(kUpdateTask, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id(*request.param("id"));
        // Recorded ahead of the checks, so a refused update can still be traced to its task.
        record_task_id(request, id);
        auto changes = checked_changes(json_body<records::UpdateTaskRequest>(request));
        if (!changes) return api_fail(std::move(changes.error()));
        const Actor actor = request_actor(request);
        auto updated = into_api(service(request).update(kUpdateTask.label, id, *changes, write_actor(actor)));
        if (!updated) return api_fail(std::move(updated.error()));
        // Answers with the task the service returned, not with the changes sent, so fields the
        // caller left out appear too.
        return task_json(*updated);
    }, with_json_body<records::UpdateTaskRequest>());
}

Endpoint delete_task_endpoint() {
    return handle_response(kDeleteTask, [](Request& request) -> ApiResult<Response> {
        const std::string id(*request.param("id"));
        record_task_id(request, id);
        const Actor actor = request_actor(request);
        auto removed = into_api(service(request).remove(kDeleteTask.label, id, write_actor(actor)));
        if (!removed) return api_fail(std::move(removed.error()));
        return Response::empty(204);
    });
}

Endpoint reorder_tasks_endpoint() {
    FrameOptions options;
    options.span_params = {"phase_id"};
    return handle_response(kReorderTasks, [](Request& request) -> ApiResult<Response> {
        const auto& body = json_body<records::ReorderTasksRequest>(request);
        std::vector<tasks::TaskOrder> orders;
        orders.reserve(body.updates.size());
        // Pairs keep the order in which the body lists them. For example, updates of {"a", 2} and
        // {"b", 1} reach the service as a then b, with their orders unchanged.
        for (const auto& update : body.updates) orders.push_back({update.id, update.task_order});
        const Actor actor = request_actor(request);
        // The whole list goes to the service in a single call, with the phase from the path, so
        // there is one result for the entire reorder.
        auto reordered = into_api(service(request).reorder(kReorderTasks.label, std::string(*request.param("phase_id")),
                                                           orders, write_actor(actor)));
        if (!reordered) return api_fail(std::move(reordered.error()));
        return Response::empty(204);
    }, with_json_body<records::ReorderTasksRequest>(std::move(options)));
}

}  // namespace kestrune::api::handlers
