/*
 * Serves the add, list and remove routes for a project's links to other projects, and a second
 * list route whose project comes from the request's project scope. Each handler builds a service
 * context from the request's state, calls the related-projects service and turns the result into a
 * response or an API error. The add and both lists convert their links through the same helper, so
 * their bodies have one shape. The add has an error mapping of its own, because its failures can
 * carry a code.
 */
#include "api/handlers/related_projects.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/project_scope.hpp"
#include "api/records/related_project_bodies.hpp"
#include "api/records/related_project_responses.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/projects/related_projects.hpp"

namespace kestrune::api::handlers {

namespace {

namespace related = services::projects;

constexpr const char* kTarget = "kestrune_lib::api::handlers::related_projects";
constexpr Operation kAdd{kTarget, "add_related_project", "related_projects::add_related_project"};
constexpr Operation kList{kTarget, "list_related_projects", "related_projects::list_related_projects"};
constexpr Operation kRemove{kTarget, "remove_related_project", "related_projects::remove_related_project"};
constexpr Operation kListMcp{kTarget, "list_related_projects_mcp", "related_projects::list_related_projects_mcp"};

// Built anew for each call from the shared state. The service is given the `.kestrune` folder
// below the app data directory, not that directory itself.
related::RelatedContext context_of(const Request& request) {
    const auto& state = *request.state;
    return related::RelatedContext{state.db, state.registry, state.app_data_dir / ".kestrune"};
}

// Takes the links as an rvalue because their strings are moved out, not copied. The order is kept,
// and no links give an empty vector.
std::vector<records::RelatedProjectEntry> entries_of(std::vector<related::RelatedProjectLink>&& links) {
    std::vector<records::RelatedProjectEntry> entries;
    entries.reserve(links.size());
    for (auto& link : links) {
        entries.push_back({std::move(link.project_id), std::move(link.name), std::move(link.repo_path)});
    }
    return entries;
}

ApiResult<Response> list_answer(const Request& request, const std::string& project_id) {
    auto links = into_api(related::list_related_projects(context_of(request), project_id));
    if (!links) return api_fail(std::move(links.error()));
    return records::related_projects_json_response(entries_of(std::move(*links)));
}

// A failure with a code becomes a 400 that carries the code beside the error's payload text; one
// without a code takes the general mapping for app errors.
ApiError api_error_of(related::RelatedProjectError&& failure) {
    if (failure.code) return ApiError::bad_request_code(std::string(*failure.code), failure.error.payload_text());
    return api_error_from_app_error(failure.error);
}

}  // namespace

Endpoint add_related_project_endpoint() {
    // The record type named here must be the one the handler asks `json_body` for; change both
    // together.
    FrameOptions options = with_json_body<records::AddRelatedProjectBody>();
    options.span_params = {"project_id"};
    return handle_response(kAdd, [](Request& request) -> ApiResult<Response> {
        const std::string project_id(request.param("project_id").value_or(""));
        const auto& body = json_body<records::AddRelatedProjectBody>(request);
        // This id arrives in the body, so it is recorded by hand, after the body has been read,
        // while the path's id is named in `span_params`. It is cut for the log because the client
        // chooses its length.
        request.span->record({"related_project_id", truncate_for_log(body.related_project_id)});
        auto links = related::add_related_project(context_of(request), project_id, body.related_project_id);
        // The service's error type here is its own, with an optional code, which is why this call
        // does not go through `into_api` as the list and the remove do.
        if (!links) return api_fail(api_error_of(std::move(links.error())));
        return records::related_projects_json_response(entries_of(std::move(*links)), 201);
    }, std::move(options));
}

Endpoint list_related_projects_endpoint() {
    return handle_response(kList, [](Request& request) -> ApiResult<Response> {
        const std::string project_id(request.param("project_id").value_or(""));
        return list_answer(request, project_id);
    }, {.span_params = {"project_id"}});
}

Endpoint remove_related_project_endpoint() {
    return handle_response(kRemove, [](Request& request) -> ApiResult<Response> {
        const std::string project_id(request.param("project_id").value_or(""));
        const std::string related_id(request.param("related_id").value_or(""));
        auto removed = into_api(related::remove_related_project(context_of(request), project_id, related_id));
        if (!removed) return api_fail(std::move(removed.error()));
        return Response::empty(204);
    }, {.span_params = {"project_id", "related_id"}});
}

Endpoint list_related_projects_mcp_endpoint() {
    return handle_response(kListMcp, [](Request& request) -> ApiResult<Response> {
        // The id is taken from the scope that the project check leaves on the request. The path
        // has no parameter for it, so it is recorded here instead of through `span_params`.
        const std::string& project_id = project_scope(request).project_id;
        request.span->record({"project_id", truncate_for_log(project_id)});
        return list_answer(request, project_id);
    }, with_project_scope());
}

}  // namespace kestrune::api::handlers
