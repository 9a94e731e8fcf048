/*
 * Answers the hook definition routes by passing request data to one hook service and writing its
 * results as JSON. The page routes and the token-bound routes share page_answer and
 * trigger_answer; they differ in where the project id comes from, the request or the token's
 * scope, and in the operation whose label reaches the service. The three writes build their input
 * from the parsed body or the path id and add the actor read from the request. A service failure
 * ends the handler as an API error before any output is written.
 */
#include "api/handlers/hook_definitions.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/pagination.hpp"
#include "api/project_scope.hpp"
#include "api/query_record.hpp"
#include "api/records/hook_definition_bodies.hpp"
#include "api/records/hook_queries.hpp"
#include "api/request_headers.hpp"
#include "api/request_log.hpp"
#include "api/write_actor.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/hook_definitions/hook_definitions.hpp"
#include "services/hook_definitions/hook_json.hpp"
#include "util/json/page.hpp"

namespace kestrune::api::handlers {

namespace {

namespace hooks = services::hook_definitions;

constexpr const char* kTarget = "kestrune_lib::api::handlers::hook";
constexpr Operation kListHooks{kTarget, "list_hooks", "hook::list_hooks"};
constexpr Operation kHooksByTrigger{kTarget, "get_hooks_by_trigger", "hook::get_hooks_by_trigger"};
constexpr Operation kCreateHook{kTarget, "create_hook", "hook::create_hook"};
constexpr Operation kUpdateHook{kTarget, "update_hook", "hook::update_hook"};
constexpr Operation kDeleteHook{kTarget, "delete_hook", "hook::delete_hook"};
constexpr Operation kListHooksMcp{kTarget, "list_hooks_mcp", "hook::list_hooks_mcp"};
constexpr Operation kHooksByTriggerMcp{kTarget, "get_hooks_by_trigger_mcp", "hook::get_hooks_by_trigger_mcp"};
constexpr std::string_view kTokenProjectMismatch = "project token does not match requested project";

const hooks::HookDefinitionService& service(const Request& request) { return *request.state->hook_definitions; }

// Shared by both list routes. The operation is a parameter so that the service gets the calling
// route's own label; with a fixed one, the two routes could not be told apart by it. The caller
// must already have settled which project may be read, since no check is made here.
ApiResult<JsonBody> page_answer(const Request& request, const Operation& operation, const std::string& project_id,
                                const PaginationParams& pagination) {
    auto page = into_api(service(request).list(operation.label, project_id, pagination.page_size(), pagination.after));
    if (!page) return api_fail(std::move(page.error()));
    util::json::Writer writer;
    // write_page adds the envelope around the rows, and write_hook_json is called for the single
    // row. The cursor and the has_more flag are passed through as the service returned them.
    util::json::write_page(writer, page->data, page->next_cursor, page->has_more, hooks::write_hook_json);
    return JsonBody::from(std::move(writer));
}

// Shared by both trigger routes, with the project already decided by the caller. The result is a
// complete list without a cursor, unlike page_answer.
ApiResult<JsonBody> trigger_answer(const Request& request, const Operation& operation, const std::string& project_id,
                                   const std::string& trigger_event) {
    auto found = into_api(service(request).for_trigger(operation.label, project_id, trigger_event));
    if (!found) return api_fail(std::move(found.error()));
    // hooks_json already returns finished JSON text, so it is taken raw; passing it through a
    // writer as a value would quote it a second time.
    return JsonBody::raw(hooks::hooks_json(*found));
}

// The span fields of the operations named by a hook id: its debug form and the plain text.
void record_hook_id(Request& request, std::string_view id) {
    request.span->record({"id", truncate_for_log(query_debug(std::string(id)))});
    request.span->record({"hook_id", truncate_for_log(id)});
}

// Copies the body's fields by position, so the order must follow the declaration of HookChanges:
// two neighbours of the same type could be swapped without a compile error. The project id is not
// among the changes, so this route has no way to ask for a hook to be moved to another project.
hooks::HookChanges changes_of(const records::UpdateHookRequest& body) {
    return hooks::HookChanges{body.name,   body.trigger_event, body.action,    body.priority,       body.active,
                              body.tool_filter, body.drift_threshold, body.fail_mode, body.install_targets};
}

}  // namespace

Endpoint list_hooks_endpoint() {
    FrameOptions options;
    options.span_params = {"project_id"};
    return handle_json(kListHooks, [](Request& request) -> ApiResult<JsonBody> {
        const auto& pagination = query_of<PaginationParams>(request);
        request.span->record({"pagination", truncate_for_log(query_debug_form(pagination))});
        // The project comes from the path here, whereas the MCP list below takes it from the
        // token's scope.
        return page_answer(request, kListHooks, std::string(*request.param("project_id")), pagination);
    }, with_query<PaginationParams>(std::move(options)));
}

Endpoint hooks_by_trigger_endpoint() {
    return handle_json(kHooksByTrigger, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::HookFilterQuery>(request);
        request.span->record({"params", truncate_for_log(query_debug_form(query))});
        // The project id is used as the query gives it; this route has no token scope to compare
        // it with.
        return trigger_answer(request, kHooksByTrigger, query.project_id, query.trigger_event);
    }, with_query<records::HookFilterQuery>());
}

Endpoint create_hook_endpoint() {
    return handle_response(kCreateHook, [](Request& request) -> ApiResult<Response> {
        const auto& body = json_body<records::CreateHookRequest>(request);
        // Filled by position like the changes above, but with the project id first and without
        // install_targets, which the update route alone passes on.
        const hooks::NewHook hook{body.project_id,  body.name,        body.trigger_event,   body.action,   body.priority,
                                  body.active,      body.tool_filter, body.drift_threshold, body.fail_mode};
        auto created = into_api(service(request).create(kCreateHook.label, hook, write_actor(request_actor(request))));
        if (!created) return api_fail(std::move(created.error()));
        // The answer is written from the hook the service returned, not from the request body, so
        // it shows what the service made of the input.
        return Response::json(201, hooks::hook_json(*created));
    }, with_json_body<records::CreateHookRequest>());
}

Endpoint update_hook_endpoint() {
    return handle_json(kUpdateHook, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id(*request.param("id"));
        record_hook_id(request, id);
        const auto& body = json_body<records::UpdateHookRequest>(request);
        // The hook to change is named by the path's id; the body supplies just the new values.
        auto updated =
            into_api(service(request).update(kUpdateHook.label, id, changes_of(body), write_actor(request_actor(request))));
        if (!updated) return api_fail(std::move(updated.error()));
        return JsonBody::raw(hooks::hook_json(*updated));
    }, with_json_body<records::UpdateHookRequest>());
}

Endpoint delete_hook_endpoint() {
    return handle_response(kDeleteHook, [](Request& request) -> ApiResult<Response> {
        const std::string id(*request.param("id"));
        // Recorded before the service call, so the span names the hook even when the removal
        // fails.
        record_hook_id(request, id);
        auto removed = into_api(service(request).remove(kDeleteHook.label, id, write_actor(request_actor(request))));
        if (!removed) return api_fail(std::move(removed.error()));
        return Response::empty(204);
    });
}

Endpoint list_hooks_mcp_endpoint() {
    return handle_json(kListHooksMcp, [](Request& request) -> ApiResult<JsonBody> {
        const auto& pagination = query_of<PaginationParams>(request);
        // The scope is there because the options below include with_project_scope(); dropping that
        // option would leave this read without its source. The reference points into the request's
        // scope, so no copy is made.
        const std::string& scope = project_scope(request).project_id;
        request.span->record({"project_id", truncate_for_log(query_debug(scope))});
        request.span->record({"pagination", truncate_for_log(query_debug_form(pagination))});
        return page_answer(request, kListHooksMcp, scope, pagination);
    }, with_query<PaginationParams>(with_project_scope()));
}

Endpoint hooks_by_trigger_mcp_endpoint() {
    return handle_json(kHooksByTriggerMcp, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::HookFilterMcpQuery>(request);
        const std::string& scope = project_scope(request).project_id;
        // Scope and query are both recorded before the comparison, so the span of a refused
        // request shows the two projects that differed.
        request.span->record({"project_id", truncate_for_log(query_debug(scope))});
        request.span->record({"params", truncate_for_log(query_debug_form(query))});
        // A token opens its own project only; the check needs no database.
        if (query.project_id && *query.project_id != scope) {
            return api_fail(ApiError::forbidden(std::string(kTokenProjectMismatch)));
        }
        // The scope is passed rather than query.project_id, which may be unset; where it is set,
        // the check above has proved the two equal.
        return trigger_answer(request, kHooksByTriggerMcp, scope, query.trigger_event);
    }, with_query<records::HookFilterMcpQuery>(with_project_scope()));
}

}  // namespace kestrune::api::handlers
