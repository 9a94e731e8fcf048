/*
 * Builds the endpoint that declares a work intent and the one that lists intents, both over the
 * work-intent service held by the AppState. A declaration is checked in stages, first its shape,
 * then text and folder, then the session hint, and only after all of them does it reach the
 * service. Listing takes exactly one selector, which decides the service lookup. Both answers are
 * written member by member with the JSON writer.
 */
#include "api/handlers/work_intent.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/field_checks.hpp"
#include "api/handler_frame.hpp"
#include "api/project_scope.hpp"
#include "api/query_record.hpp"
#include "api/records/work_intent_bodies.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/work_intents/work_intents.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

constexpr const char* kTarget = "kestrune_lib::api::handlers::work_intent";
constexpr Operation kCreateMcp{kTarget, "create_work_intent_mcp", "work_intent::create_work_intent_mcp"};
constexpr Operation kList{kTarget, "list_work_intents", "work_intent::list_work_intents"};
// Ends in a colon and a space because the body reader's own message follows it.
constexpr std::string_view kShapePrefix = "work-intent accepts only task_id/agent_session_hint/intent_text/cwd: ";

// Precondition: the state already holds the service. The state keeps ownership, so the reference
// is good only while the state lives.
const services::work_intents::WorkIntentService& service(const Request& request) {
    return *request.state->work_intents;
}

}  // namespace

Endpoint create_work_intent_mcp_endpoint() {
    return handle_response(kCreateMcp, [](Request& request) -> ApiResult<Response> {
        const std::string& project_id = project_scope(request).project_id;
        request.span->record({"project_id", truncate_for_log(query_debug(project_id))});
        const auto& body = json_body<records::CreateWorkIntentRequest>(request);
        // The session id starts empty and is filled in only once the hint has passed its own check
        // below.
        services::work_intents::Declaration declaration{body.task_id, std::nullopt, body.intent_text, body.cwd};
        // The text and the folder are judged before the hint.
        if (auto checked = into_api(services::work_intents::check_declaration(declaration)); !checked) {
            return api_fail(std::move(checked.error()));
        }
        auto hint = validate_agent_session_hint(body.agent_session_hint);
        if (!hint) return api_fail(std::move(hint.error()));
        declaration.session_id = std::move(*hint);
        // The project id comes from the token's scope, not from the body. The declaration is moved
        // away here, so the answer below is built from what the service returned.
        auto declared = into_api(service(request).declare(kCreateMcp.label, project_id, std::move(declaration)));
        if (!declared) return api_fail(std::move(declared.error()));
        util::json::Writer writer;
        writer.begin_object();
        writer.member("id", declared->id);
        writer.member("task_id", declared->task_id);
        writer.member("session_id", declared->session_id);
        writer.member("superseded", declared->superseded);
        writer.end_object();
        return Response::json(201, writer.take());
    }, with_json_body_refusing_shape<records::CreateWorkIntentRequest>(kShapePrefix, with_project_scope()));
}

Endpoint list_work_intents_endpoint() {
    return handle_json(kList, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::ListWorkIntentsQuery>(request);
        request.span->record({"q", truncate_for_log(query_debug_form(query))});
        // Equal flags mean both or neither were given. With only task_id the test is true == false
        // and the request goes on; with none (false == false) or both (true == true) it is refused
        // with 400.
        if (query.task_id.has_value() == query.session_id.has_value()) {
            return api_fail(ApiError::bad_request("pass exactly one of task_id or session_id"));
        }
        // The check above guarantees that session_id is present whenever task_id is not, so either
        // dereference is valid.
        auto intents = into_api(query.task_id ? service(request).for_task(kList.label, *query.task_id)
                                              : service(request).for_session(kList.label, *query.session_id));
        if (!intents) return api_fail(std::move(intents.error()));
        util::json::Writer writer;
        writer.begin_object();
        writer.key("intents");
        writer.begin_array();
        // When nothing matches the loop writes nothing and the answer is an empty array, not an
        // error.
        for (const auto& intent : *intents) records::write_work_intent(writer, intent);
        writer.end_array();
        writer.end_object();
        return JsonBody::from(std::move(writer));
    }, with_query<records::ListWorkIntentsQuery>());
}

}  // namespace kestrune::api::handlers
