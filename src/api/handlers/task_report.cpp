/*
 * Lists and stores the reports of a task, for the web routes and for the project-scoped ones. Both
 * creates meet in create_report, which checks claims and session hint, has the service store the
 * report, and then, if there were claims, waits for a receipt build on the blocking pool before it
 * answers. The scoped routes differ only before that point: they confine the task to the token's
 * project and may drop the hint. The build needs the project id that storing returns, so the order
 * cannot be turned round, and a failed build does not take back the report.
 */
#include "api/handlers/task_report.hpp"

#include <exception>

#include <fmt/format.h>

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/field_checks.hpp"
#include "api/handler_frame.hpp"
#include "api/project_scope.hpp"
#include "api/query_record.hpp"
#include "api/records/report_bodies.hpp"
#include "api/records/task_report_responses.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "logging/log.hpp"
#include "services/receipt/run.hpp"
#include "services/task_reports/claims_receipt.hpp"
#include "services/task_reports/task_reports.hpp"
#include "util/json/writer.hpp"
#include "util/text.hpp"

namespace kestrune::api::handlers {

namespace {

namespace reports = services::task_reports;

constexpr const char* kTarget = "kestrune_lib::api::handlers::task_report";
constexpr Operation kList{kTarget, "list_task_reports", "task_report::list_task_reports"};
constexpr Operation kCreate{kTarget, "create_task_report", "task_report::create_task_report_core"};
constexpr Operation kListMcp{kTarget, "list_task_reports_mcp", "task_report::list_task_reports_mcp"};
constexpr Operation kCreateMcp{kTarget, "create_task_report_mcp", "task_report::create_task_report_mcp"};
// The service's create runs under this name for both routes; kCreateMcp.label is used only for the
// project check ahead of it.
constexpr const char* kCreateCore = "task_report::create_task_report_core";

// Answers 503 when the state has no report service. The pointer is borrowed from the state and
// must not be freed or kept past the request.
ApiResult<const reports::TaskReportService*> service(const Request& request) {
    if (!request.state->task_reports) return api_fail(ApiError::service_unavailable("the main database is not open"));
    return request.state->task_reports.get();
}

std::string task_id_of(Request& request) {
    std::string id(*request.param("task_id"));
    request.span->record({"task_id", truncate_for_log(id)});
    return id;
}

reports::AgentClaims claims_of(const records::Claims& body) {
    // The evidence list starts empty, in its place between out_of_scope and notes, and is filled
    // below in the order sent.
    reports::AgentClaims claims{body.files_touched, body.out_of_scope, {}, body.notes};
    claims.acceptance_evidence.reserve(body.acceptance_evidence.size());
    for (const auto& entry : body.acceptance_evidence) {
        claims.acceptance_evidence.push_back(reports::EvidenceClaim{entry.criterion, entry.evidence});
    }
    return claims;
}

reports::Certificate certificate_of(const records::CertificateInput& input) {
    // The seven parts are matched by position, so a change of member order in Certificate must be
    // followed here.
    return reports::Certificate{input.definitions, input.premises,       input.analysis, input.edge_cases,
                                input.counterexample, input.formal_conclusion, input.answer};
}

// The hint is stored as sent, not trimmed: a control character at either end (a NEL is also
// white space) would reach the actor detail and the page, so the whole text is searched.
bool holds_control(std::string_view hint) {
    for (std::size_t pos = 0; pos < hint.size();) {
        const auto decoded = util::text::decode_at(hint, pos);
        // These are the ranges U+0000 to U+001F and U+007F to U+009F. Code points are tested, not
        // bytes: C2 85 decodes to U+0085 and is refused, while C3 85 is the letter U+00C5 and
        // passes although it also holds the byte 85. Bytes that do not decode are stepped over
        // here, not refused.
        if (decoded.valid && (decoded.value < 0x20 || (decoded.value >= 0x7F && decoded.value <= 0x9F))) return true;
        pos += decoded.length;
    }
    return false;
}

ApiResult<JsonBody> list_answer(ApiResult<std::vector<reports::TaskReport>>&& listed) {
    if (!listed) return api_fail(std::move(listed.error()));
    util::json::Writer writer;
    records::write_task_report_list(writer, *listed);
    return JsonBody::from(std::move(writer));
}

// Runs the receipt build with the claims on the blocking pool and waits for it. The job holds
// only shared handles, so it runs to its end even when the caller has gone.
void build_receipt_with_agent_claims(app::AppState& state, const reports::ClaimsReceiptJob& job) {
    // The copied handle keeps the context alive for the job, even if the state lets go of it
    // meanwhile.
    std::shared_ptr<const services::receipt::ReceiptBuildContext> context = state.receipts;
    if (!context || !state.blocking_pool) {
        // Nothing can build here; the claims wait for the next build of the ticket.
        logging::warn(kTarget, "receipt build task with agent claims failed; claims kept for a retry",
                      {{"task_id", job.task_id}, {"error", "receipt builds are not available"}, {"requeued", false}});
        return;
    }
    // The job is captured by copy because the parameter refers to a temporary of the caller.
    auto future = state.blocking_pool->spawn(
        [context, job] { return services::task_reports::run_claims_receipt(*context, job); });
    try {
        // get() blocks this request until the build ends and rethrows what the job threw. The
        // exception stops here and is handed to the failure path, so the client still gets its
        // 201.
        future.get();
    } catch (const std::exception& failure) {
        services::task_reports::claims_receipt_task_failed(*context, job, failure.what());
    }
}

// The common body of both creates, after the MCP preamble.
ApiResult<Response> create_report(Request& request, const std::string& task_id,
                                  const std::optional<std::string>& session_hint) {
    auto reports_service = service(request);
    if (!reports_service) return api_fail(std::move(reports_service.error()));
    const auto& body = json_body<records::CreateReportBody>(request);
    std::optional<std::string> claims_json;
    if (body.claims) {
        // The check returns the claims as JSON text, and that one text serves both the stored
        // report and the receipt job.
        auto checked = into_api(reports::validate_agent_claims(claims_of(*body.claims)));
        if (!checked) return api_fail(std::move(checked.error()));
        claims_json = std::move(*checked);
    }
    // The form check of every agent hint; the reserved-value check follows in the service.
    if (auto form = validate_agent_session_hint(session_hint); !form) return api_fail(std::move(form.error()));
    if (session_hint && holds_control(*session_hint)) {
        return api_fail(ApiError::bad_request(fmt::format(
            "agent_session_hint must be at most {} bytes with no control characters", kAgentSessionHintMaxBytes)));
    }
    // The hint goes in as sent, since the form check above was consulted only for its error.
    // claims_json is copied, not moved, because the job below needs it again.
    reports::NewReport report{task_id, certificate_of(body.certificate), session_hint, claims_json};
    // From here on the report is stored. Claims and hint have been refused by now if they were
    // bad; the certificate and the task are left to the service.
    auto stored = into_api((*reports_service)->create(kCreateCore, report));
    if (!stored) return api_fail(std::move(stored.error()));
    // A report without claims starts no build and is answered at once.
    if (claims_json) {
        build_receipt_with_agent_claims(*request.state,
                                        reports::ClaimsReceiptJob{stored->project_id, task_id, *claims_json});
    }
    util::json::Writer writer;
    records::write_task_report(writer, stored->report);
    return Response::json(201, writer.take());
}

}  // namespace

Endpoint list_task_reports_endpoint() {
    return handle_json(kList, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id = task_id_of(request);
        auto reports_service = service(request);
        if (!reports_service) return api_fail(std::move(reports_service.error()));
        return list_answer(into_api((*reports_service)->list(kList.label, id)));
    });
}

Endpoint create_task_report_endpoint() {
    return handle_response(kCreate, [](Request& request) -> ApiResult<Response> {
        const std::string id = task_id_of(request);
        const auto& body = json_body<records::CreateReportBody>(request);
        return create_report(request, id, body.agent_session_hint);
    }, with_json_body<records::CreateReportBody>());
}

Endpoint list_task_reports_mcp_endpoint() {
    return handle_json(kListMcp, [](Request& request) -> ApiResult<JsonBody> {
        const std::string& project_id = project_scope(request).project_id;
        request.span->record({"project_id", truncate_for_log(query_debug(project_id))});
        const std::string id = task_id_of(request);
        auto reports_service = service(request);
        if (!reports_service) return api_fail(std::move(reports_service.error()));
        // The project goes into the query itself, so this route needs no separate check, unlike
        // the create below.
        return list_answer(into_api((*reports_service)->list_in_project(kListMcp.label, project_id, id)));
    }, with_project_scope());
}

Endpoint create_task_report_mcp_endpoint() {
    return handle_response(kCreateMcp, [](Request& request) -> ApiResult<Response> {
        const std::string& project_id = project_scope(request).project_id;
        const auto* related = request.extensions.get<RelatedCall>();
        request.span->record({"project_id", truncate_for_log(query_debug(project_id))});
        // The span always gets this field: the related call's own description, or "none" for an
        // ordinary call.
        request.span->record({"related", related ? truncate_for_log(related->debug_string()) : std::string("none")});
        const std::string id = task_id_of(request);
        const auto& body = json_body<records::CreateReportBody>(request);
        // A related project's call speaks for another project's session: its hint is not stored.
        const std::optional<std::string> hint = related ? std::nullopt : body.agent_session_hint;
        auto reports_service = service(request);
        if (!reports_service) return api_fail(std::move(reports_service.error()));
        // create_report knows the task but not the token's project. Without this check a token
        // could file reports on another project's tasks.
        if (auto known = into_api((*reports_service)->require_in_project(kCreateMcp.label, project_id, id)); !known) {
            return api_fail(std::move(known.error()));
        }
        return create_report(request, id, hint);
    }, with_json_body<records::CreateReportBody>(with_project_scope()));
}

}  // namespace kestrune::api::handlers
