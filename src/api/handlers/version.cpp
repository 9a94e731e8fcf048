/*
 * Builds the version-history endpoints as lambdas over the version service. A handler takes its
 * parsed query or body if it has one, checks that the databases it needs are open, calls the
 * service, turns a failure into an API error and serializes the value. The snapshot list answers
 * as a stream instead, so its read failures split into those found before the response exists and
 * those found while rows are being pulled. The handlers keep no state between requests; the
 * databases come from the request's AppState each time.
 */
#include "api/handlers/version.hpp"

#include <nlohmann/json.hpp>

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/json_array_stream.hpp"
#include "api/project_scope.hpp"
#include "api/query_record.hpp"
#include "api/records/history_queries.hpp"
#include "api/records/snapshot_bodies.hpp"
#include "api/records/version_responses.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/version/version_history.hpp"

namespace kestrune::api::handlers {

namespace {

namespace version = services::version;

// Three labels come from the version service's constants, while the two snapshot labels are
// spelled out here.
constexpr const char* kTarget = "kestrune_lib::api::handlers::version";
constexpr Operation kGetEvents{kTarget, "get_events", version::kGetEventsLabel};
constexpr Operation kGetEventsMcp{kTarget, "get_events_mcp", version::kGetEventsMcpLabel};
constexpr Operation kListSnapshots{kTarget, "list_snapshots", "version::list_snapshots"};
constexpr Operation kCreateSnapshot{kTarget, "create_snapshot", "version::create_snapshot"};
constexpr Operation kCurrentPlan{kTarget, "current_plan", version::kCurrentPlanLabel};

// A template because the internal and MCP queries are separate record types with the same three
// fields. The values are matched by position, so their order must follow EventsFilter's; the limit
// goes on as received, with no range applied here.
template <typename Query>
version::EventsFilter filter_of(const Query& query) {
    return {query.entity_type, query.entity_id, query.limit};
}

// Both databases are opened at start; a state without them is a program that failed to boot.
ApiResult<void> require_databases(const app::AppState& state, bool main_too) {
    // With main_too false an absent main database is ignored: a state holding only version_db
    // passes for the snapshot routes and gives 503 for the event routes.
    if (!state.version_db || (main_too && !state.db)) {
        return api_fail(ApiError::service_unavailable("the version history database is not open"));
    }
    return {};
}

}  // namespace

Endpoint version_events_endpoint() {
    return handle_json(kGetEvents, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::EventsQuery>(request);
        request.span->record({"params", truncate_for_log(query_debug_form(query))});
        auto& state = *request.state;
        // Must come before the service call, which dereferences both database pointers.
        if (auto open = require_databases(state, true); !open) return api_fail(std::move(open.error()));
        auto events = into_api(version::entity_events(*state.db, *state.version_db, filter_of(query)));
        if (!events) return api_fail(std::move(events.error()));
        return JsonBody::raw(records::spec_event_views_json(*events));
    }, with_query<records::EventsQuery>());
}

Endpoint version_events_mcp_endpoint() {
    return handle_json(kGetEventsMcp, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::EventsMcpQuery>(request);
        // The project comes from the token's scope, which with_project_scope() below requests, and
        // is passed apart from the caller-supplied filter.
        const std::string& scope = project_scope(request).project_id;
        request.span->record({"project_id", truncate_for_log(query_debug(scope))});
        request.span->record({"params", truncate_for_log(query_debug_form(query))});
        auto& state = *request.state;
        if (auto open = require_databases(state, true); !open) return api_fail(std::move(open.error()));
        auto events =
            into_api(version::entity_events_in_project(*state.db, *state.version_db, scope, filter_of(query)));
        if (!events) return api_fail(std::move(events.error()));
        return JsonBody::raw(records::spec_events_json(*events));
    }, with_query<records::EventsMcpQuery>(with_project_scope()));
}

Endpoint list_snapshots_endpoint() {
    return handle_response(kListSnapshots, [](Request& request) -> ApiResult<Response> {
        auto& state = *request.state;
        if (auto open = require_databases(state, false); !open) return api_fail(std::move(open.error()));
        auto rows = into_api(version::open_snapshot_list(*state.version_db));
        if (!rows) return api_fail(std::move(rows.error()));
        // Read before the answer goes out: a list that cannot be read at all gets its error status.
        auto first = into_api(rows->next());
        if (!first) return api_fail(std::move(first.error()));
        // Rows are still pulled after this handler has returned, so the cursor moves to the heap
        // and the source's captured pointer keeps it alive.
        auto listing = std::make_shared<db::queries::SpecSnapshotRows>(std::move(*rows));
        // Works one row ahead. For rows A and B the handler has already read A; the first call
        // returns A and holds B, the second returns B and holds nothing, the third returns an
        // empty optional, which ends the list. With no rows the first call ends it.
        auto source = [listing, held = std::move(*first)]() mutable -> Result<std::optional<std::string>> {
            if (!held) return std::optional<std::string>{};
            // Serialized before the next read, because held is overwritten below.
            std::string text = records::spec_snapshot_json(*held);
            auto next = listing->next();
            // The handler has already returned its response by now, so this failure goes to
            // whoever pulls the rows, not into an error status.
            if (!next) return fail(std::move(next.error()));
            held = std::move(*next);
            return std::optional<std::string>{std::move(text)};
        };
        Response response;
        response.http = json_array_response(std::move(source), "kestrune-snapshot-list");
        return response;
    });
}

Endpoint create_snapshot_endpoint() {
    return handle_response(kCreateSnapshot, [](Request& request) -> ApiResult<Response> {
        const auto& body = json_body<records::CreateSnapshotRequest>(request);
        auto& state = *request.state;
        if (auto open = require_databases(state, false); !open) return api_fail(std::move(open.error()));
        // The event object is lent as a plain pointer; the state keeps ownership.
        auto stored = into_api(version::create_snapshot(*state.version_db, state.entity_events.get(), body.project_state, body.trigger,
                                                        body.label));
        if (!stored) return api_fail(std::move(stored.error()));
        return Response::json(201, records::spec_snapshot_json(*stored));
    }, with_json_body<records::CreateSnapshotRequest>());
}

Endpoint current_plan_endpoint() {
    return handle_json(kCurrentPlan, [](Request& request) -> ApiResult<JsonBody> {
        auto& state = *request.state;
        // Checked here and not through require_databases, which would also demand the version
        // database that this route never touches.
        if (!state.db) return api_fail(ApiError::service_unavailable("the main database is not open"));
        auto plan = into_api(version::current_plan_state(*state.db));
        if (!plan) return api_fail(std::move(plan.error()));
        return JsonBody::from(nlohmann::ordered_json{{"project_state", std::move(*plan)}});
    });
}

}  // namespace kestrune::api::handlers
