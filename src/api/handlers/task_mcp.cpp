/*
 * Serves agents' calls to list, create, read and change tasks inside one project. Each handler
 * takes the project from the request's scope and has the named phase or task checked against it
 * before it lists, answers or writes: TaskService's list, create and update are given no project
 * here and so rely on that check. Failures of the services go through into_api and become the
 * handler's error. The update alone reads its body by hand, after the lookup, and may add a work
 * intent once the task is stored. Nothing is kept between calls; the services come from the
 * request's state.
 */
#include "api/handlers/task_mcp.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/field_checks.hpp"
#include "api/handler_frame.hpp"
#include "api/pagination.hpp"
#include "api/project_scope.hpp"
#include "api/query_record.hpp"
#include "api/records/task_form.hpp"
#include "api/records/task_mcp_bodies.hpp"
#include "api/request_headers.hpp"
#include "api/request_log.hpp"
#include "api/write_actor.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/agent_tasks/agent_tasks.hpp"
#include "services/tasks/task_service.hpp"
#include "services/work_intents/intent_checks.hpp"
#include "util/json/page.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace tasks = services::tasks;

constexpr const char* kTarget = "kestrune_lib::api::handlers::task::task_mcp";
// An operation's label is used twice: by the frame, and as the caller name handed to the services,
// as in kList.label. A new route needs an operation of its own for its reads to be told apart.
constexpr Operation kList{kTarget, "list_tasks_mcp", "task_mcp::list_tasks_mcp"};
constexpr Operation kCreate{kTarget, "create_task_mcp", "task_mcp::create_task_mcp"};
constexpr Operation kGet{kTarget, "get_task_mcp", "task_mcp::get_task_mcp"};
constexpr Operation kUpdate{kTarget, "update_task_mcp_route", "task_mcp::update_task_mcp"};
// The two writes go to TaskService under these names, while the scope checks before them use the
// route's own label.
constexpr const char* kCreateCore = "task::create_task_core";
constexpr const char* kUpdateInner = "task::update_task_inner";
constexpr std::string_view kCreateShape = "MCP task create accepts only phase_id/name/spec/acceptance_criteria: ";
constexpr std::string_view kUpdateShape =
    "MCP task update accepts only {\"status\", \"agent_session_hint\", \"cwd\"}: ";

// Both accessors dereference the state's handle unchecked, so these routes need a state in which
// the two services are set.
const tasks::TaskService& task_service(const Request& request) { return *request.state->tasks; }
const services::agent_tasks::AgentTaskService& agent_service(const Request& request) {
    return *request.state->agent_tasks;
}

// The reference points into the scope held for the request; a caller may use it while the request
// is handled but must copy it to keep it longer.
const std::string& scope_of(Request& request) {
    const std::string& project_id = project_scope(request).project_id;
    request.span->record({"project_id", truncate_for_log(query_debug(project_id))});
    return project_id;
}

// The parameter is dereferenced unchecked, so only a route whose pattern holds `:id` may use this.
std::string task_id_of(Request& request) {
    std::string id(*request.param("id"));
    request.span->record({"id", truncate_for_log(query_debug(id))});
    request.span->record({"task_id", truncate_for_log(id)});
    return id;
}

JsonBody task_json(const tasks::Task& task) {
    util::json::Writer writer;
    records::serialize_task(writer, task);
    return JsonBody::from(std::move(writer));
}

ApiResult<tasks::Task> task_in_scope(const Request& request, const char* holder, const std::string& project_id,
                                     const std::string& id) {
    // Two layers are unwrapped: an error means the read itself failed, while an empty optional
    // means that this project has no such task. The second answers the same 404 whether the id is
    // unknown or belongs elsewhere, so an agent cannot tell the two apart.
    auto found = into_api(task_service(request).find_in_project(holder, project_id, id));
    if (!found) return api_fail(std::move(found.error()));
    if (!*found) return api_fail(ApiError::not_found("task " + id + " not found"));
    return std::move(**found);
}

}  // namespace

Endpoint list_tasks_mcp_endpoint() {
    return handle_json(kList, [](Request& request) -> ApiResult<JsonBody> {
        const std::string& project_id = scope_of(request);
        const std::string phase_id(*request.param("phase_id"));
        request.span->record({"phase_id", truncate_for_log(query_debug(phase_id))});
        const auto& pagination = query_of<PaginationParams>(request);
        request.span->record({"pagination", truncate_for_log(query_debug_form(pagination))});
        // The listing below is given the phase alone. Without this check a token could page
        // through the tasks of another project's phase.
        if (auto ok = into_api(agent_service(request).require_phase_in_project(kList.label, project_id, phase_id)); !ok) {
            return api_fail(std::move(ok.error()));
        }
        auto page = into_api(task_service(request).list(kList.label, phase_id, pagination.page_size(), pagination.after));
        if (!page) return api_fail(std::move(page.error()));
        auto viewer = into_api(agent_service(request).viewer_user_id());
        if (!viewer) return api_fail(std::move(viewer.error()));
        // The page's own three members, then the viewer.
        util::json::Writer page_writer;
        util::json::write_page(page_writer, page->data, page->next_cursor, page->has_more, records::serialize_task);
        std::string text = page_writer.take();
        // The two objects are joined as text: the page loses its closing brace and the viewer
        // object its opening one, so `{…}` and `{"viewer_user_id":…}` become
        // `{…,"viewer_user_id":…}`. This needs compact writer output, with the braces as the very
        // last and first bytes, and a page that has at least one member, or the comma would stand
        // alone.
        text.pop_back();
        util::json::Writer viewer_writer;
        viewer_writer.begin_object();
        viewer_writer.member("viewer_user_id", *viewer);
        viewer_writer.end_object();
        const std::string viewer_text = viewer_writer.take();
        text += ",";
        text += viewer_text.substr(1);
        return JsonBody::raw(std::move(text));
    }, with_query<PaginationParams>(with_project_scope()));
}

Endpoint create_task_mcp_endpoint() {
    return handle_response(kCreate, [](Request& request) -> ApiResult<Response> {
        const std::string& project_id = scope_of(request);
        request.span->record({"raw", truncate_for_log(request.http.body)});
        const auto& body = json_body<records::McpCreateTaskRequest>(request);
        // The texts are checked before the phase is looked up, so a request with both a bad name
        // and a foreign phase is answered about the name.
        if (auto ok = validate_short_text("name", body.name); !ok) return api_fail(std::move(ok.error()));
        // Agents' names reach the board and desktop notices: nothing that could pose as other text.
        if (auto ok = validate_agent_chosen_text("name", body.name); !ok) return api_fail(std::move(ok.error()));
        if (body.spec) {
            if (auto ok = validate_long_text("spec", *body.spec); !ok) return api_fail(std::move(ok.error()));
        }
        if (body.acceptance_criteria) {
            if (auto ok = validate_long_text("acceptance_criteria", *body.acceptance_criteria); !ok) {
                return api_fail(std::move(ok.error()));
            }
        }
        if (auto ok = into_api(agent_service(request).require_phase_in_project(kCreate.label, project_id, body.phase_id));
            !ok) {
            return api_fail(std::move(ok.error()));
        }
        // The members are filled by position: the status is always "backlog", and the two empty
        // ones are values the request cannot set. A member added to NewTask in between would shift
        // the rest.
        const tasks::NewTask task{body.phase_id, body.name, std::string("backlog"), body.spec, std::nullopt,
                                  body.acceptance_criteria, std::nullopt};
        // The author is fixed here and not taken from the request's headers.
        auto created = into_api(task_service(request).create(kCreateCore, task, sync::WriteActor{"agent", "mcp"}));
        if (!created) return api_fail(std::move(created.error()));
        return Response::json(201, task_json(*created).text);
    }, with_json_body_refusing_shape<records::McpCreateTaskRequest>(kCreateShape, with_project_scope()));
}

Endpoint get_task_mcp_endpoint() {
    return handle_json(kGet, [](Request& request) -> ApiResult<JsonBody> {
        const std::string& project_id = scope_of(request);
        const std::string id = task_id_of(request);
        auto task = task_in_scope(request, kGet.label, project_id, id);
        if (!task) return api_fail(std::move(task.error()));
        return task_json(*task);
    }, with_project_scope());
}

Endpoint update_task_mcp_endpoint() {
    FrameOptions options = with_project_scope();
    // The frame is told only that a JSON body is used, not its type. With with_json_body, as the
    // create uses its variant, a malformed body would be refused before the handler could answer
    // 404 for an unknown task.
    options.body = BodyUse::Json;
    return handle_response(kUpdate, [](Request& request) -> ApiResult<Response> {
        const std::string& project_id = scope_of(request);
        const bool related = request.extensions.get<RelatedCall>() != nullptr;
        request.span->record({"related", related ? "true" : "false"});
        const std::string id = task_id_of(request);
        request.span->record({"raw", truncate_for_log(request.http.body)});
        // The task is looked for before the body is read: an unknown task is 404 whatever it holds.
        if (auto known = task_in_scope(request, kUpdate.label, project_id, id); !known) {
            return api_fail(std::move(known.error()));
        }
        auto body = read_json_body<records::McpUpdateTaskRequest>(request.http.body);
        if (!body) return shape_refusal(body.error(), kUpdateShape);
        std::optional<std::string> session;
        std::optional<std::string> cwd;
        // A call made for a related project is not this project's agent session.
        if (!related) {
            // Hint and folder are both checked before the update, so a refusal leaves the task
            // unchanged. For a related call neither is looked at, and both stay empty.
            auto hint = validate_agent_session_hint(body->agent_session_hint);
            if (!hint) return api_fail(std::move(hint.error()));
            auto folder = into_api(services::work_intents::normalize_intent_cwd(body->cwd));
            if (!folder) return api_fail(std::move(folder.error()));
            session = std::move(*hint);
            cwd = std::move(*folder);
        }
        const Actor actor = request_actor(request);
        tasks::TaskChanges changes;
        changes.status = body->status;
        // The service gets the id without the project; the lookup above is what confines this
        // write.
        auto updated = into_api(task_service(request).update(
            kUpdateInner, id, changes, write_actor(actor),
            related ? tasks::Activation::Suppressed : tasks::Activation::Allowed));
        if (!updated) return api_fail(std::move(updated.error()));
        // The stored status decides, not the one asked for. A related call has no session by now
        // and so never gets here.
        if (session && updated->status == "in_progress") {
            agent_service(request).record_status_change(kUpdate.label, project_id, updated->id, updated->name, *session,
                                                        cwd);
        }
        return Response::json(200, task_json(*updated).text);
    }, options);
}

}  // namespace kestrune::api::handlers
