/*
 * Answers the decision-log routes by turning parsed requests into calls on the decision service,
 * and its results into JSON or an error. Listing and creating have one shared body apiece,
 * page_answer and create_answer; the page and MCP variants differ in where the project id comes
 * from, which checks run first and which author is passed. A failed service result goes through
 * into_api and leaves by api_fail before its value is touched. Nothing is kept between requests
 * here: the service is reached through the request's state.
 */
#include "api/handlers/decision.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/field_checks.hpp"
#include "api/handler_frame.hpp"
#include "api/pagination.hpp"
#include "api/project_scope.hpp"
#include "api/query_record.hpp"
#include "api/records/decision_bodies.hpp"
#include "api/records/decision_form.hpp"
#include "api/request_headers.hpp"
#include "api/request_log.hpp"
#include "api/write_actor.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/decisions/decision_service.hpp"
#include "util/json/page.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace decisions = services::decisions;

constexpr const char* kTarget = "kestrune_lib::api::handlers::decision";
// Update and delete log under this target, while create, though also a write, stays under kTarget.
constexpr const char* kWriteTarget = "kestrune_lib::api::handlers::decision::decision_write";
constexpr Operation kListDecisions{kTarget, "list_decisions", "decision::list_decisions"};
constexpr Operation kGetDecision{kTarget, "get_decision_by_id", "decision::get_decision_by_id"};
constexpr Operation kCreateDecision{kTarget, "create_decision", "decision::create_decision_inner"};
constexpr Operation kUpdateDecision{kWriteTarget, "update_decision_handler", "decision_write::update_decision_handler"};
constexpr Operation kDeleteDecision{kWriteTarget, "delete_decision", "decision_write::delete_decision"};
constexpr Operation kListDecisionsMcp{kTarget, "list_decisions_mcp", "decision::list_decisions_mcp"};
// The last string equals the one in kCreateDecision, so the middle one is what tells the two
// creates apart.
constexpr Operation kCreateDecisionMcp{kTarget, "create_decision_mcp", "decision::create_decision_inner"};
constexpr std::string_view kTokenProjectMismatch = "project token does not match requested project";

// Dereferences the state's member without a test, so the state must hold a decision service before
// a request reaches these handlers.
const decisions::DecisionService& service(const Request& request) { return *request.state->decisions; }

// Get, create and update all answer through this function, and page_answer hands the same
// serializer to write_page, so a decision has one JSON shape whether it comes alone or in a list.
std::string decision_json(const decisions::Decision& decision) {
    util::json::Writer writer;
    records::serialize_decision(writer, decision);
    return writer.take();
}

// Writes the id into the span twice: `id` in its query_debug form and `decision_id` as plain text.
// Both are cut by truncate_for_log, since the client chooses the length of the path segment.
// Callers run this before the service, so a request for an unknown id still shows which id it
// asked for.
void record_decision_id(Request& request, std::string_view id) {
    request.span->record({"id", truncate_for_log(query_debug(std::string(id)))});
    request.span->record({"decision_id", truncate_for_log(id)});
}

// Takes the project id from the caller, which has already settled whose decisions may be read, and
// passes on the operation's label so that the shared service call is reported under the calling
// route.
ApiResult<JsonBody> page_answer(const Request& request, const Operation& operation, const std::string& project_id,
                                const PaginationParams& pagination) {
    auto page = into_api(service(request).list(operation.label, project_id, pagination.page_size(), pagination.after));
    if (!page) return api_fail(std::move(page.error()));
    util::json::Writer writer;
    // The serializer goes in as a function for write_page to apply to the entries of the page. The
    // writer is moved into the body on the next line and must not be used after that.
    util::json::write_page(writer, page->data, page->next_cursor, page->has_more, records::serialize_decision);
    return JsonBody::from(std::move(writer));
}

// Reads the body from the request itself, so an endpoint calling this must be built with
// with_json_body<CreateDecisionRequest>. `who` is fixed by the route, while the write actor is
// worked out from the request; the service receives both.
ApiResult<Response> create_answer(const Request& request, const Operation& operation, decisions::Author who) {
    const auto& body = json_body<records::CreateDecisionRequest>(request);
    // Filled by position: the order must follow NewDecision's members. Swapping two neighbours of
    // the same type would still compile and store one text under the other's name.
    const decisions::NewDecision decision{body.project_id, body.task_id,  body.decision,  body.rationale,
                                          body.alternatives_considered, body.made_by, body.agent_name};
    auto created = into_api(service(request).create(operation.label, decision, who, write_actor(request_actor(request))));
    if (!created) return api_fail(std::move(created.error()));
    return Response::json(201, decision_json(*created));
}

}  // namespace

Endpoint list_decisions_endpoint() {
    FrameOptions options;
    // The project id is part of this route's path and is named here for the span; the MCP variant
    // has no such parameter and records its scope's id by hand.
    options.span_params = {"project_id"};
    return handle_json(kListDecisions, [](Request& request) -> ApiResult<JsonBody> {
        const auto& pagination = query_of<PaginationParams>(request);
        request.span->record({"pagination", truncate_for_log(query_debug_form(pagination))});
        return page_answer(request, kListDecisions, std::string(*request.param("project_id")), pagination);
    }, with_query<PaginationParams>(std::move(options)));
}

Endpoint get_decision_endpoint() {
    return handle_json(kGetDecision, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id(*request.param("id"));
        record_decision_id(request, id);
        auto decision = into_api(service(request).get(kGetDecision.label, id));
        if (!decision) return api_fail(std::move(decision.error()));
        return JsonBody::raw(decision_json(*decision));
    });
}

Endpoint create_decision_endpoint() {
    return handle_response(kCreateDecision, [](Request& request) -> ApiResult<Response> {
        return create_answer(request, kCreateDecision, decisions::Author::Page);
    }, with_json_body<records::CreateDecisionRequest>());
}

Endpoint update_decision_endpoint() {
    return handle_json(kUpdateDecision, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id(*request.param("id"));
        record_decision_id(request, id);
        const auto& body = json_body<records::UpdateDecisionRequest>(request);
        // Also positional. `forbids` can be changed here, though create_answer passes no such
        // value when a decision is first logged.
        const decisions::DecisionChanges changes{body.decision, body.rationale, body.alternatives_considered,
                                                 body.forbids};
        auto updated =
            into_api(service(request).update(kUpdateDecision.label, id, changes, write_actor(request_actor(request))));
        if (!updated) return api_fail(std::move(updated.error()));
        return JsonBody::raw(decision_json(*updated));
    }, with_json_body<records::UpdateDecisionRequest>());
}

Endpoint delete_decision_endpoint() {
    // Uses handle_response rather than handle_json because the lambda has to choose the status
    // itself: success is an empty 204.
    return handle_response(kDeleteDecision, [](Request& request) -> ApiResult<Response> {
        const std::string id(*request.param("id"));
        record_decision_id(request, id);
        auto removed = into_api(service(request).remove(kDeleteDecision.label, id, write_actor(request_actor(request))));
        if (!removed) return api_fail(std::move(removed.error()));
        return Response::empty(204);
    });
}

// The project comes from the token's scope and not from the client, so there is nothing to compare
// and no 403 branch as in the MCP create.
Endpoint list_decisions_mcp_endpoint() {
    return handle_json(kListDecisionsMcp, [](Request& request) -> ApiResult<JsonBody> {
        const auto& pagination = query_of<PaginationParams>(request);
        const std::string& scope = project_scope(request).project_id;
        request.span->record({"project_id", truncate_for_log(query_debug(scope))});
        request.span->record({"pagination", truncate_for_log(query_debug_form(pagination))});
        return page_answer(request, kListDecisionsMcp, scope, pagination);
    }, with_query<PaginationParams>(with_project_scope()));
}

Endpoint create_decision_mcp_endpoint() {
    return handle_response(kCreateDecisionMcp, [](Request& request) -> ApiResult<Response> {
        const std::string& scope = project_scope(request).project_id;
        request.span->record({"project_id", truncate_for_log(query_debug(scope))});
        // A token opens its own project only; the check needs no database and comes first.
        if (json_body<records::CreateDecisionRequest>(request).project_id != scope) {
            return api_fail(ApiError::forbidden(std::string(kTokenProjectMismatch)));
        }
        // The page shows the name as the decision's author: it must not pose as another.
        if (const auto& name = json_body<records::CreateDecisionRequest>(request).agent_name) {
            // An absent name skips the check. A refused one returns here, before create_answer, so
            // nothing has been written.
            if (auto ok = validate_agent_chosen_text("agent_name", *name); !ok) return api_fail(std::move(ok.error()));
        }
        return create_answer(request, kCreateDecisionMcp, decisions::Author::Agent);
    }, with_json_body<records::CreateDecisionRequest>(with_project_scope()));
}

}  // namespace kestrune::api::handlers
