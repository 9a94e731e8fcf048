#include "api/handlers/activity.hpp"

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/query_record.hpp"
#include "api/records/activity_queries.hpp"
#include "api/records/activity_responses.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/activity/session_activity.hpp"

namespace kestrune::api::handlers {

namespace {
constexpr const char* kTarget = "kestrune_lib::api::handlers::activity";
constexpr Operation kSessions{kTarget, "list_agent_sessions", "activity::list_agent_sessions"};
constexpr Operation kSessionActivity{kTarget, "agent_session_activity", "activity::agent_session_activity"};
constexpr Operation kRiskNotes{kTarget, "list_risk_notes", "activity::list_risk_notes"};

const records::ActivityProjectQuery& project_query(Request& request) {
    const auto& query = query_of<records::ActivityProjectQuery>(request);
    request.span->record({"query", truncate_for_log(query_debug_form(query))});
    return query;
}
}  // namespace

Endpoint list_agent_sessions_endpoint() {
    return handle_json(kSessions, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = project_query(request);
        auto sessions = into_api(services::activity::project_sessions(request.state->db, kSessions.label, query.project_id));
        if (!sessions) return api_fail(std::move(sessions.error()));
        return JsonBody::raw(records::sessions_json(*sessions));
    }, with_query<records::ActivityProjectQuery>());
}

Endpoint agent_session_activity_endpoint() {
    FrameOptions options;
    options.span_params = {"id"};
    return handle_json(kSessionActivity, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id(*request.param("id"));
        auto activity = into_api(services::activity::session_activity(request.state->db, kSessionActivity.label, id));
        if (!activity) return api_fail(std::move(activity.error()));
        return JsonBody::raw(records::session_activity_json(*activity));
    }, std::move(options));
}

Endpoint list_risk_notes_endpoint() {
    return handle_json(kRiskNotes, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = project_query(request);
        auto notes = into_api(services::activity::recent_dismissed_risks(request.state->db, kRiskNotes.label,
                                                                         query.project_id));
        if (!notes) return api_fail(std::move(notes.error()));
        return JsonBody::raw(records::risk_notes_json(*notes));
    }, with_query<records::ActivityProjectQuery>());
}

}  // namespace kestrune::api::handlers
