#include "api/handlers/active_ticket.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/field_checks.hpp"
#include "api/handler_frame.hpp"
#include "api/project_scope.hpp"
#include "api/query_record.hpp"
#include "api/records/active_ticket_bodies.hpp"
#include "api/records/task_form.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/active_ticket/active_ticket.hpp"
#include "services/work_intents/intent_checks.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace ticket = services::active_ticket;

constexpr const char* kTarget = "kestrune_lib::api::handlers::active_ticket";
constexpr Operation kGet{kTarget, "get_active_ticket", "active_ticket::get_active_ticket"};
constexpr Operation kSet{kTarget, "set_active_ticket", "active_ticket::set_active_ticket"};
constexpr Operation kGetMcp{kTarget, "get_active_ticket_mcp", "active_ticket::get_active_ticket_mcp"};
constexpr Operation kSetMcp{kTarget, "set_active_ticket_mcp", "active_ticket::set_active_ticket_mcp"};

const ticket::ActiveTicketService& service(const Request& request) { return *request.state->active_ticket; }

ApiResult<JsonBody> view(Result<std::optional<ticket::Task>>&& result) {
    auto task = into_api(std::move(result));
    if (!task) return api_fail(std::move(task.error()));
    util::json::Writer writer;
    writer.begin_object();
    writer.key("task");
    if (*task) {
        records::serialize_task(writer, **task);
    } else {
        writer.null();
    }
    writer.end_object();
    return JsonBody::from(std::move(writer));
}

void record_project(Request& request, const std::string& project_id) {
    request.span->record({"project_id", truncate_for_log(query_debug(project_id))});
}

void record_body(Request& request) { request.span->record({"body", truncate_for_log(request.http.body)}); }

}  // namespace

Endpoint get_active_ticket_endpoint() {
    return handle_json(kGet, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id(*request.param("project_id"));
        record_project(request, project_id);
        return view(service(request).get(kGet.label, project_id));
    });
}

Endpoint set_active_ticket_endpoint() {
    return handle_json(kSet, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id(*request.param("project_id"));
        record_project(request, project_id);
        record_body(request);
        const auto& body = json_body<records::SetActiveTicketBody>(request);
        return view(service(request).set(kSet.label, project_id, body.task_id, std::nullopt));
    }, with_json_body<records::SetActiveTicketBody>());
}

Endpoint get_active_ticket_mcp_endpoint() {
    return handle_json(kGetMcp, [](Request& request) -> ApiResult<JsonBody> {
        const std::string& project_id = project_scope(request).project_id;
        record_project(request, project_id);
        return view(service(request).get(kGetMcp.label, project_id));
    }, with_project_scope());
}

Endpoint set_active_ticket_mcp_endpoint() {
    return handle_json(kSetMcp, [](Request& request) -> ApiResult<JsonBody> {
        const std::string& project_id = project_scope(request).project_id;
        record_project(request, project_id);
        record_body(request);
        const auto& body = json_body<records::SetActiveTicketMcpBody>(request);
        auto hint = validate_agent_session_hint(body.agent_session_hint);
        if (!hint) return api_fail(std::move(hint.error()));
        auto cwd = into_api(services::work_intents::normalize_intent_cwd(body.cwd));
        if (!cwd) return api_fail(std::move(cwd.error()));
        return view(service(request).set(kSetMcp.label, project_id, body.task_id,
                                         ticket::AgentSet{std::move(*hint), std::move(*cwd)}));
    }, with_json_body<records::SetActiveTicketMcpBody>(with_project_scope()));
}

}  // namespace kestrune::api::handlers
