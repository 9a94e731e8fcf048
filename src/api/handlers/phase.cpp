#include "api/handlers/phase.hpp"

#include <fmt/format.h>

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/field_checks.hpp"
#include "api/handler_frame.hpp"
#include "api/pagination.hpp"
#include "api/project_scope.hpp"
#include "api/query_record.hpp"
#include "api/records/phase_bodies.hpp"
#include "api/records/phase_form.hpp"
#include "api/request_headers.hpp"
#include "api/request_log.hpp"
#include "api/write_actor.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/phases/phase_service.hpp"
#include "util/json/page.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace phases = services::phases;

constexpr const char* kTarget = "kestrune_lib::api::handlers::phase";
constexpr const char* kMcpTarget = "kestrune_lib::api::handlers::phase::phase_mcp";
constexpr Operation kListPhases{kTarget, "list_phases", "phase::list_phases"};
constexpr Operation kGetPhase{kTarget, "get_phase", "phase::get_phase"};
constexpr Operation kCreatePhase{kTarget, "create_phase", "phase::create_phase"};
constexpr Operation kUpdatePhase{kTarget, "update_phase", "phase::update_phase"};
constexpr Operation kDeletePhase{kTarget, "delete_phase", "phase::delete_phase"};
constexpr Operation kListPhasesMcp{kMcpTarget, "list_phases_mcp", "phase_mcp::list_phases_mcp"};
constexpr Operation kGetPhaseMcp{kMcpTarget, "get_phase_mcp", "phase_mcp::get_phase_mcp"};

const phases::PhaseService& service(const Request& request) { return *request.state->phases; }

std::string phase_json(const phases::Phase& phase) {
    util::json::Writer writer;
    records::serialize_phase(writer, phase);
    return writer.take();
}

void record_phase_id(Request& request, std::string_view id) {
    request.span->record({"id", truncate_for_log(query_debug(std::string(id)))});
    request.span->record({"phase_id", truncate_for_log(id)});
}

ApiResult<JsonBody> page_answer(const Request& request, const Operation& operation, const std::string& project_id,
                                const PaginationParams& pagination) {
    auto page = into_api(service(request).list(operation.label, project_id, pagination.page_size(), pagination.after));
    if (!page) return api_fail(std::move(page.error()));
    util::json::Writer writer;
    util::json::write_page(writer, page->data, page->next_cursor, page->has_more, records::serialize_phase);
    return JsonBody::from(std::move(writer));
}

// The member checks of a create or an edit, in the order the members are read; the status words
// are the service's.
struct TextMembers {
    const std::optional<std::string>& name;
    const std::optional<std::string>& description;
    const std::optional<std::string>& acceptance_criteria;
    const std::optional<std::string>& boundary;
    const std::optional<std::string>& deliverables;
    const std::optional<std::string>& dependencies;
    const std::optional<std::string>& path_globs;
};

ApiResult<void> check_members(const TextMembers& m) {
    if (m.name) {
        if (auto ok = validate_short_text("name", *m.name); !ok) return ok;
    }
    const std::pair<const char*, const std::optional<std::string>*> long_texts[] = {
        {"description", &m.description}, {"acceptance_criteria", &m.acceptance_criteria}, {"boundary", &m.boundary}};
    for (const auto& [name, text] : long_texts) {
        if (*text) {
            if (auto ok = validate_long_text(name, **text); !ok) return ok;
        }
    }
    const std::pair<const char*, const std::optional<std::string>*> json_texts[] = {
        {"deliverables", &m.deliverables}, {"dependencies", &m.dependencies}, {"path_globs", &m.path_globs}};
    for (const auto& [name, text] : json_texts) {
        if (*text) {
            if (auto ok = validate_json_field(name, **text); !ok) return ok;
        }
    }
    return {};
}

}  // namespace

Endpoint list_phases_endpoint() {
    FrameOptions options;
    options.span_params = {"project_id"};
    return handle_json(kListPhases, [](Request& request) -> ApiResult<JsonBody> {
        const auto& pagination = query_of<PaginationParams>(request);
        request.span->record({"pagination", truncate_for_log(query_debug_form(pagination))});
        return page_answer(request, kListPhases, std::string(*request.param("project_id")), pagination);
    }, with_query<PaginationParams>(std::move(options)));
}

Endpoint get_phase_endpoint() {
    return handle_json(kGetPhase, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id(*request.param("id"));
        record_phase_id(request, id);
        auto phase = into_api(service(request).get(kGetPhase.label, id));
        if (!phase) return api_fail(std::move(phase.error()));
        return JsonBody::raw(phase_json(*phase));
    });
}

Endpoint create_phase_endpoint() {
    return handle_response(kCreatePhase, [](Request& request) -> ApiResult<Response> {
        const auto& body = json_body<records::CreatePhaseRequest>(request);
        const std::optional<std::string> name = body.name;
        if (auto ok = check_members({name, body.description, body.acceptance_criteria, body.boundary,
                                     body.deliverables, body.dependencies, std::nullopt});
            !ok) {
            return api_fail(std::move(ok.error()));
        }
        const phases::NewPhase phase{body.project_id,          body.name,     body.phase_order,
                                     body.status,              body.description, body.acceptance_criteria,
                                     body.boundary,            body.deliverables, body.dependencies};
        auto created = into_api(service(request).create(kCreatePhase.label, phase, write_actor(request_actor(request))));
        if (!created) return api_fail(std::move(created.error()));
        return Response::json(201, phase_json(*created));
    }, with_json_body<records::CreatePhaseRequest>());
}

Endpoint update_phase_endpoint() {
    return handle_json(kUpdatePhase, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id(*request.param("id"));
        record_phase_id(request, id);
        const auto& body = json_body<records::UpdatePhaseRequest>(request);
        if (auto ok = check_members({body.name, body.description, body.acceptance_criteria, body.boundary,
                                     body.deliverables, body.dependencies, body.path_globs});
            !ok) {
            return api_fail(std::move(ok.error()));
        }
        const phases::PhaseChanges changes{body.name,     body.phase_order,  body.status,
                                           body.description, body.acceptance_criteria, body.boundary,
                                           body.deliverables, body.dependencies, body.path_globs};
        auto updated = into_api(service(request).update(kUpdatePhase.label, id, changes, write_actor(request_actor(request))));
        if (!updated) return api_fail(std::move(updated.error()));
        return JsonBody::raw(phase_json(*updated));
    }, with_json_body<records::UpdatePhaseRequest>());
}

Endpoint delete_phase_endpoint() {
    return handle_response(kDeletePhase, [](Request& request) -> ApiResult<Response> {
        const std::string id(*request.param("id"));
        record_phase_id(request, id);
        auto removed = into_api(service(request).remove(kDeletePhase.label, id, write_actor(request_actor(request))));
        if (!removed) return api_fail(std::move(removed.error()));
        return Response::empty(204);
    });
}

Endpoint list_phases_mcp_endpoint() {
    return handle_json(kListPhasesMcp, [](Request& request) -> ApiResult<JsonBody> {
        const auto& pagination = query_of<PaginationParams>(request);
        const std::string& scope = project_scope(request).project_id;
        request.span->record({"project_id", truncate_for_log(query_debug(scope))});
        request.span->record({"pagination", truncate_for_log(query_debug_form(pagination))});
        return page_answer(request, kListPhasesMcp, scope, pagination);
    }, with_query<PaginationParams>(with_project_scope()));
}

Endpoint get_phase_mcp_endpoint() {
    return handle_json(kGetPhaseMcp, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id(*request.param("id"));
        const std::string& scope = project_scope(request).project_id;
        request.span->record({"project_id", truncate_for_log(query_debug(scope))});
        record_phase_id(request, id);
        auto phase = into_api(service(request).find_in_project(kGetPhaseMcp.label, scope, id));
        if (!phase) return api_fail(std::move(phase.error()));
        if (!*phase) return api_fail(ApiError::not_found(fmt::format("phase {} not found", id)));
        return JsonBody::raw(phase_json(**phase));
    }, with_project_scope());
}

}  // namespace kestrune::api::handlers
