/*
 * Turns an agent's answers about a receipt's files into one policy request and reports what came
 * of them. Control passes from the scope and path id to the body reader, the hint check, the
 * policy call, the notice and last the JSON answer. Each refusal returns at once, so the notice
 * goes out only after the policy call succeeded. Answers that recorded nothing are no failure:
 * they are listed in the successful response.
 */
#include "api/handlers/receipt_justify.hpp"

#include <span>

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/field_checks.hpp"
#include "api/handler_frame.hpp"
#include "api/project_scope.hpp"
#include "api/records/justify_bodies.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/policy/justify_request.hpp"
#include "sync/entity_events.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace policy = services::policy;

constexpr const char* kTarget = "kestrune_lib::api::handlers::receipt_justify";
constexpr Operation kJustify{kTarget, "justify_receipt_mcp", "receipt_justify::justify_receipt_mcp"};
constexpr std::string_view kShapePrefix =
    "justify accepts files[{path, answer, criterion?, task_id?}] and agent_session_hint: ";

// What the page reloads: the receipt's facts and the proposed moves.
const std::string kNoticeEntity = "task_report";

// Takes the file entry by value so that its strings can be moved on; the caller gives up each
// entry of the body as it goes.
policy::JustifyAnswerInput answer_input(records::JustifyFileBody file) {
    // The reader accepts the three words only.
    const auto answer = policy::parse_justify_answer(file.answer).value_or(policy::JustifyAnswerKind::Criterion);
    return {std::move(file.path), answer, std::move(file.criterion), std::move(file.task_id)};
}

}  // namespace

Endpoint justify_receipt_mcp_endpoint() {
    return handle_json(kJustify, [](Request& request) -> ApiResult<JsonBody> {
        const std::string& project_id = project_scope(request).project_id;
        const std::string id(*request.param("id"));
        request.span->record({"project_id", truncate_for_log(project_id)});
        request.span->record({"receipt_id", truncate_for_log(id)});
        auto body = records::read_justify_body(json_value_body(request));
        // The reader's message is appended to the fixed shape text, so an agent that sent a wrong
        // body sees the accepted form and its particular problem in one 400.
        if (!body) return api_fail(ApiError::bad_request(std::string(kShapePrefix) + body.error()));
        auto hint = validate_agent_session_hint(body->agent_session_hint);
        if (!hint) return api_fail(std::move(hint.error()));

        policy::JustifyRequest justify{project_id, id, {}, std::move(*hint)};
        justify.files.reserve(body->files.size());
        for (records::JustifyFileBody& file : body->files) justify.files.push_back(answer_input(std::move(file)));

        app::AppState& state = *request.state;
        auto done = into_api(policy::justify_receipt_request(state.db, kJustify.label, justify));
        if (!done) return api_fail(std::move(done.error()));
        // The project is the one the policy call reports, and the span views the single file-level
        // string, so no list is built. Without an event sink the answer is the same, only
        // unannounced.
        if (state.entity_events) state.entity_events->notify(done->project_id, std::span<const std::string>(&kNoticeEntity, 1));

        util::json::Writer writer;
        writer.begin_object();
        writer.member("receipt_id", done->receipt_id);
        writer.member("facts_recorded", done->outcome.facts_recorded);
        writer.member("pending_moves", done->outcome.pending_moves);
        // `ignored` and `ignored_reasons` walk the same list in the same order: one ignored
        // `a.cpp` gives ["a.cpp"] here and one object with that path and its reason below.
        writer.key("ignored");
        writer.begin_array();
        for (const policy::IgnoredAnswer& ignored : done->outcome.ignored) writer.value(ignored.path);
        writer.end_array();
        // Why each of them recorded nothing, so that the agent can answer again or leave it.
        writer.key("ignored_reasons");
        writer.begin_array();
        for (const policy::IgnoredAnswer& ignored : done->outcome.ignored) {
            writer.begin_object();
            writer.member("path", ignored.path);
            writer.member("reason", ignored.reason);
            writer.end_object();
        }
        writer.end_array();
        writer.end_object();
        return JsonBody::from(std::move(writer));
    }, with_json_value_body(with_project_scope()));
}

}  // namespace kestrune::api::handlers
