/*
 * Serves the routes that read, sync, judge, ingest and purge changes, each as a thin layer over a
 * service call. A handler takes its id, query or body from the request, notes it on the request's
 * span, and passes the database and its operation's label to the service. The Result then goes
 * through answer or number_answer, which turn an error into an API error and a value into JSON.
 * Manual sync builds its own response because it sets the status. Ingestion also needs the state's
 * write road, which it checks before use.
 */
#include "api/handlers/change_review.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/query_record.hpp"
#include "api/records/change_ingest_bodies.hpp"
#include "api/records/change_queries.hpp"
#include "api/records/change_review_bodies.hpp"
#include "api/records/change_review_responses.hpp"
#include "api/records/change_sync_bodies.hpp"
#include "api/records/settings_bodies.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/change_review/change_diff.hpp"
#include "services/change_review/ignored_purge.hpp"
#include "services/change_review/ingestion.hpp"
#include "services/change_review/review.hpp"
#include "services/reconcile/manual_sync.hpp"
#include "sync/local_write.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {
// The target strings group the operations, and an operation's label also travels into the service
// call, so a handler must pass the label of its own operation.
constexpr const char* kChangesTarget = "kestrune_lib::api::handlers::changes";
constexpr const char* kReviewTarget = "kestrune_lib::api::handlers::changes_review";
constexpr Operation kGetChange{kChangesTarget, "get_change", "changes::get_change"};
constexpr Operation kChangeDiff{kChangesTarget, "change_diff", "changes::change_diff"};
constexpr Operation kSummary{kChangesTarget, "change_summary", "changes::change_summary"};
constexpr Operation kManualSync{kChangesTarget, "trigger_manual_sync", "changes::trigger_manual_sync"};
constexpr Operation kSetAction{kReviewTarget, "set_change_action", "changes::set_change_action"};
constexpr Operation kIngest{kReviewTarget, "ingest_change", "changes::ingest_change"};
constexpr const char* kArtifactTarget = "kestrune_lib::api::handlers::agent_artifact_paths";
constexpr Operation kPurge{kArtifactTarget, "purge_ignored", "agent_artifact_paths::purge_ignored"};
constexpr Operation kPurgeCount{kArtifactTarget, "purge_ignored_count", "agent_artifact_paths::purge_ignored_count"};

// Answers an object with one number: member "count" and a result of 3 give {"count":3}. Zero is an
// ordinary value and is written as 0, while a failed result never reaches the writer.
ApiResult<JsonBody> number_answer(std::string_view member, Result<std::int64_t>&& result) {
    auto number = into_api(std::move(result));
    if (!number) return api_fail(std::move(number.error()));
    util::json::Writer writer;
    writer.begin_object().member(member, *number).end_object();
    return JsonBody::from(std::move(writer));
}

// Reads the route's id and notes it on the span before any service call, so a request that fails
// later still carries it. An absent parameter becomes an empty string instead of a dereferenced
// empty optional.
std::string change_id(Request& request) {
    std::string id(request.param("id").value_or(""));
    request.span->record({"change_id", id});
    return id;
}

// Record has to be named by the caller because it appears nowhere in the arguments, while Value is
// deduced from the result. The service's value is moved into the record as its first member, and
// to_json picks the shape by the record's type. Two routes can so share one shape: get_change and
// set_change_action both answer a ChangeEvent.
template <typename Record, typename Value>
ApiResult<JsonBody> answer(Result<Value>&& result) {
    auto value = into_api(std::move(result));
    if (!value) return api_fail(std::move(value.error()));
    // The text is already complete JSON, so it goes in raw and not through a writer.
    return JsonBody::raw(records::to_json(Record{std::move(*value)}));
}

// Translates the body's record into the service's own request type, so that the service does not
// depend on the API records. Each optional part is copied only when the body has it; a part left
// out stays unset for the service to see. No combination of parts is checked or refused here.
services::change_review::IngestRequest service_request(const records::IngestRequest& body) {
    services::change_review::IngestRequest request;
    if (body.new_node) {
        const auto& n = *body.new_node;
        // The members are filled by position, so this list must follow the order in which NewNode
        // declares them. Several neighbours may accept the same type, and a swap could then
        // compile unnoticed; the same holds for the file mapping and the edges below.
        request.new_node = services::change_review::NewNode{n.project_id, n.name, n.type, n.scope_level, n.content,
                                                            n.scope_name};
    }
    if (body.new_file_mapping) {
        const auto& m = *body.new_file_mapping;
        request.new_file_mapping = services::change_review::NewFileMapping{m.project_id, m.glob_pattern,
                                                                           m.context_node_id};
    }
    request.target_node_id = body.target_node_id;
    if (body.new_edges) {
        // Engaging the optional before the loop keeps an empty list apart from a missing one:
        // "new_edges": [] arrives as a present list with no entries, while a body without the
        // member leaves it unset.
        request.new_edges.emplace();
        for (const auto& e : *body.new_edges) {
            request.new_edges->push_back({e.source_node_id, e.target_node_id, e.relationship});
        }
    }
    return request;
}
}  // namespace

Endpoint get_change_endpoint() {
    FrameOptions options;
    options.span_params = {"id"};
    return handle_json(kGetChange, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id = change_id(request);
        return answer<records::ChangeEvent>(services::change_review::get_change(request.state->db, kGetChange.label, id));
    }, std::move(options));
}

// Unlike the plain read of a change, the diff also needs the state's registry, which is handed on
// beside the database.
Endpoint change_diff_endpoint() {
    FrameOptions options;
    options.span_params = {"id"};
    return handle_json(kChangeDiff, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id = change_id(request);
        return answer<records::ChangeDiff>(
            services::change_review::change_diff(request.state->db, request.state->registry, kChangeDiff.label, id));
    }, std::move(options));
}

Endpoint change_summary_endpoint() {
    return handle_json(kSummary, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::SummaryParams>(request);
        // The span gets a shortened copy of the project id; the service below receives the full
        // one.
        request.span->record({"params", truncate_for_log(query.project_id)});
        return answer<records::ChangeSummary>(
            services::change_review::change_summary(request.state->db, kSummary.label, query.project_id));
    }, with_query<records::SummaryParams>());
}

// Uses handle_response, not handle_json, because a successful sync answers 201 and a JsonBody
// alone carries no status here. The sync runs inside the handler, so the answer is sent after the
// batch is done.
Endpoint trigger_manual_sync_endpoint() {
    return handle_response(kManualSync, [](Request& request) -> ApiResult<Response> {
        const auto& body = json_body<records::SyncRequest>(request);
        app::AppState& state = *request.state;
        auto synced = into_api(services::reconcile::run_manual_sync(state.db, state.registry, kManualSync.label,
                                                                    body.project_id, body.since_commit));
        if (!synced) return api_fail(std::move(synced.error()));
        // Every row a batch stores starts pending, so the batch's counts follow from its size.
        records::ManualSyncResponse answer{synced->batch_id, {}, {}};
        // One number fills three places: a sync that detected 7 changes answers total 7,
        // pending_review 7 and changes_detected 7. The other summary members keep their defaults
        // from the empty braces above.
        answer.summary.total = answer.summary.pending_review = synced->changes_detected;
        answer.changes_detected = synced->changes_detected;
        return Response::json(201, records::to_json(answer));
    }, with_json_body<records::SyncRequest>());
}

Endpoint set_change_action_endpoint() {
    // The body reader's options come first and span_params is added to them; starting from a fresh
    // FrameOptions would lose the body reader that json_body relies on.
    FrameOptions options = with_json_body<records::SetActionRequest>();
    options.span_params = {"id"};
    return handle_json(kSetAction, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id = change_id(request);
        const auto& body = json_body<records::SetActionRequest>(request);
        // The action is passed on as the body gave it, and the changed event comes back in the
        // same shape as a read by id.
        return answer<records::ChangeEvent>(
            services::change_review::set_change_action(request.state->db, kSetAction.label, id, body.user_action));
    }, std::move(options));
}

Endpoint ingest_change_endpoint() {
    FrameOptions options = with_json_body<records::IngestRequest>();
    options.span_params = {"id"};
    return handle_json(kIngest, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id = change_id(request);
        app::AppState& state = *request.state;
        // The road is dereferenced in the call below, so this check has to come first. A state
        // without one answers 503 and the change is left untouched.
        if (!state.write_road) return api_fail(ApiError::service_unavailable("the local write road is not ready"));
        // The developer's own verdict: the actor is always the user, whatever the headers say.
        return answer<records::IngestOutcome>(services::change_review::ingest_change(
            state.db, kIngest.label, *state.write_road, id, service_request(json_body<records::IngestRequest>(request)),
            sync::WriteActor{"user", ""}));
    }, std::move(options));
}

// Counts what a purge would take, with the same database, registry and project as the purge
// itself. The two are separate requests, so the purged number can differ from a count read
// earlier.
Endpoint purge_ignored_count_endpoint() {
    return handle_json(kPurgeCount, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::PurgeCountParams>(request);
        request.span->record({"project_id", truncate_for_log(query.project_id)});
        app::AppState& state = *request.state;
        return number_answer("count", services::change_review::count_ignored_pending(
                                          state.db, state.registry, kPurgeCount.label, query.project_id));
    }, with_query<records::PurgeCountParams>());
}

// Answers the number the service reports as purged, under "purged" instead of "count". The project
// comes from the JSON body here and from the query in the count route.
Endpoint purge_ignored_endpoint() {
    return handle_json(kPurge, [](Request& request) -> ApiResult<JsonBody> {
        const auto& body = json_body<records::PurgeIgnoredRequest>(request);
        request.span->record({"project_id", truncate_for_log(body.project_id)});
        app::AppState& state = *request.state;
        return number_answer("purged", services::change_review::purge_ignored_pending(state.db, state.registry,
                                                                                      kPurge.label, body.project_id));
    }, with_json_body<records::PurgeIgnoredRequest>());
}

}  // namespace kestrune::api::handlers
