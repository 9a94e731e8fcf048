#include "api/handlers/sync_join.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/handlers/proxy_auth.hpp"
#include "api/records/join_bodies.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "ipc/sync_engine_start.hpp"
#include "logging/log.hpp"
#include "services/gateway/gateway_address.hpp"
#include "services/gateway/request_table.hpp"
#include "services/repo_connections/project_folder.hpp"
#include "services/sharing/join_project.hpp"
#include "services/sharing/org_projects.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace gw = services::gateway;
namespace sharing = services::sharing;

constexpr const char* kSyncJoinTarget = "kestrune_lib::api::handlers::sync_share::sync_join";
constexpr Operation kJoinProject{kSyncJoinTarget, "join_project", sharing::kJoinLockLabel};
constexpr Operation kListOrgProjects{kSyncJoinTarget, "list_org_projects", sharing::kLocalCopiesLockLabel};
constexpr int kJoined = 201;
constexpr std::string_view kOrgProjectsRoute = "{}/v1/orgs/{}/projects";

std::string optional_for_span(const std::optional<std::string>& value) {
    return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

// The body as the span shows it: the record's name, then each field with its value.
std::string body_for_span(const records::JoinProjectRequest& body) {
    return fmt::format(
        "JoinProjectRequest {{ cloud_project_id: \"{}\", org_id: \"{}\", name: \"{}\", local_path: {}, "
        "capability: {}, op_project_id: {} }}",
        body.cloud_project_id, body.org_id, body.name, optional_for_span(body.local_path),
        optional_for_span(body.capability), optional_for_span(body.op_project_id));
}

// A folder joined inside another project's folder, or holding one, is joined all the same, with a
// word; none when there is no folder or no word.
std::optional<std::string> joined_folder_note(app::AppState& state, const records::JoinProjectRequest& body) {
    if (!body.local_path) return std::nullopt;
    auto folder = services::repo_connections::checked_project_folder(*body.local_path);
    if (!folder) return std::nullopt;
    auto note = services::repo_connections::nested_folder_note(state.db, body.cloud_project_id, *folder);
    if (!note) {
        logging::warn(kSyncJoinTarget, "folders of other projects not compared with the joined one",
                      {{"error", note.error().to_string()}, {"project_id", body.cloud_project_id}});
        return std::nullopt;
    }
    return std::move(*note);
}

ApiResult<Response> join_project(Request& request) {
    const auto& body = json_body<records::JoinProjectRequest>(request);
    if (request.span) request.span->record({"body", truncate_for_log(body_for_span(body))});
    if (auto bearer = bearer_from_request(request.http.headers); !bearer) return api_fail(std::move(bearer.error()));
    app::AppState& state = *request.state;
    if (auto active = active_org_context(state.registry.get(), body.org_id); !active) {
        return api_fail(std::move(active.error()));
    }
    if (!gw::gateway_address()) return api_fail(ApiError::service_unavailable(std::string(gw::kGatewayUrlMissing)));
    auto joined = into_api(sharing::join_org_project(
        state.db, sharing::JoinRequest{body.cloud_project_id, body.org_id, body.local_path, body.capability,
                                       body.op_project_id}));
    if (!joined) return api_fail(std::move(joined.error()));
    switch (joined->outcome) {
        case sharing::JoinOutcome::LocalCopyExists: return api_fail(ApiError::local_copy_exists());
        case sharing::JoinOutcome::AlreadyJoined: return api_fail(ApiError::conflict("already joined this project"));
        case sharing::JoinOutcome::Joined: break;
    }
    // The engine's own status tells how its start goes; the join is done either way.
    ipc::spawn_sync_engine_if_shared(state, body.cloud_project_id);
    nlohmann::json answer{{"cloud_project_id", body.cloud_project_id}};
    if (auto note = joined_folder_note(state, body)) answer["folder_note"] = std::move(*note);
    return Response::json(kJoined, util::json::write(answer));
}

ApiResult<Response> list_org_projects(Request& request) {
    app::AppState& state = *request.state;
    auto context = proxy_context(state.registry.get(), request.http.headers);
    if (!context) return api_fail(std::move(context.error()));
    auto url = gw::gateway_url_of(kOrgProjectsRoute, context->gateway_url, {context->org_id});
    if (!url) return api_fail(ApiError::bad_request(std::move(url.error())));
    auto response = proxied_gateway_call(state, *context, [url = std::move(*url)](std::string_view token) {
        return gw::request_for_account_get(url, token);
    });
    if (!response) return api_fail(std::move(response.error()));

    // Only a successful list is marked; every other answer goes back as any proxied one does.
    auto answer = read_json_value_body(response->body);
    const bool listed = response->status >= 200 && response->status <= 299 && answer && sharing::lists_projects(*answer);
    if (!listed) return proxied_answer(*response);
    auto copies = into_api(sharing::read_local_project_ids_by_cloud_id(state.db));
    if (!copies) return api_fail(std::move(copies.error()));
    sharing::mark_local_copies(*answer, *copies);
    return Response::json(response->status, util::json::write(*answer));
}

}  // namespace

Endpoint join_project_endpoint() {
    return handle_response(kJoinProject, join_project, with_json_body<records::JoinProjectRequest>());
}

Endpoint list_org_projects_endpoint() { return handle_response(kListOrgProjects, list_org_projects); }

}  // namespace kestrune::api::handlers
