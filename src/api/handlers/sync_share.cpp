#include "api/handlers/sync_share.hpp"

#include <fmt/format.h>

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/handlers/proxy_auth.hpp"
#include "api/handlers/zerk_eval.hpp"
#include "api/records/sharing_bodies.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_share.hpp"
#include "ipc/sync_engine_start.hpp"
#include "logging/log.hpp"
#include "services/gateway/gateway_address.hpp"
#include "services/sharing/share_exchange.hpp"
#include "services/sharing/share_in_flight.hpp"
#include "services/sharing/share_record.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace gw = services::gateway;
namespace sharing = services::sharing;

constexpr char kShareLabel[] = "sync_share::share_project";
constexpr Operation kShareProject{"kestrune_lib::api::handlers::sync_share", "share_project", kShareLabel};
constexpr int kCreated = 201;

// The body as the span shows it: the record's name, then each field with its value.
std::string body_for_span(const records::ShareProjectRequest& body) {
    std::string teams = "None";
    if (body.team_ids) {
        teams = "Some([";
        for (std::size_t i = 0; i < body.team_ids->size(); ++i) {
            teams += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", (*body.team_ids)[i]);
        }
        teams += "])";
    }
    return fmt::format("ShareProjectRequest {{ org_id: \"{}\", team_ids: {} }}", body.org_id, teams);
}

// A failed call in the share's own words (see share_exchange.hpp); other kinds stay as they are.
ApiError share_call_error(ApiError error) {
    if (error.kind() != ApiError::Kind::Internal) return error;
    return ApiError::internal(sharing::share_call_failure(error.text()));
}

// Best effort, after the gateway created a cloud project that could not be recorded here.
void withdraw_cloud_project(app::AppState& state, const ProxyContext& context,
                            const sharing::WorkerShareResponse& answer) {
    auto request = sharing::withdrawal_request(context.gateway_url, answer.org_id, answer.cloud_project_id);
    if (!request) return sharing::log_withdrawal(answer.cloud_project_id, std::unexpected(std::move(request.error())));
    auto sent = proxied_gateway_call(state, context, std::move(*request));
    if (!sent) return sharing::log_withdrawal(answer.cloud_project_id, std::unexpected(sent.error().to_string()));
    sharing::log_withdrawal(answer.cloud_project_id, *sent);
}

ApiResult<std::string> project_name(app::AppState& state, const std::string& project_id) {
    auto held = into_api(db::lock_db(state.db, kShareLabel));
    if (!held) return api_fail(std::move(held.error()));
    auto name = db::queries::read_project_name(**held, project_id);
    // A failed read and a missing row answer alike: the project is not there to be shared.
    if (!name || !*name) return api_fail(ApiError::not_found(fmt::format("project not found: {}", project_id)));
    return std::move(**name);
}

ApiResult<void> not_yet_shared(app::AppState& state, const std::string& project_id) {
    auto held = into_api(db::lock_db(state.db, kShareLabel));
    if (!held) return api_fail(std::move(held.error()));
    auto synced = db::queries::project_is_synced(**held, project_id);
    if (!synced) return api_fail(ApiError::internal(synced.error().payload_text()));
    if (*synced) return api_fail(ApiError::already_shared());
    return {};
}

ApiResult<sharing::ShareRecord> record_locally(app::AppState& state, const std::string& project_id,
                                               const sharing::WorkerShareResponse& answer) {
    auto held = into_api(db::lock_db(state.db, kShareLabel));
    if (!held) return api_fail(std::move(held.error()));
    auto recorded = sharing::record_share_locally(**held, project_id, answer.cloud_project_id, answer.org_id);
    if (!recorded) return api_fail(ApiError::internal(recorded.error().to_string()));
    return std::move(*recorded);
}

std::string share_answer(const sharing::WorkerShareResponse& answer) {
    util::json::Writer out;
    out.begin_object();
    out.member("cloud_project_id", answer.cloud_project_id);
    out.member("org_id", answer.org_id);
    out.end_object();
    return out.take();
}

ApiResult<Response> share_project(Request& request) {
    app::AppState& state = *request.state;
    const std::string project_id(request.param("id").value_or(""));
    const auto& body = json_body<records::ShareProjectRequest>(request);
    if (request.span) {
        request.span->record({"body", truncate_for_log(body_for_span(body))});
        request.span->record({"project_id", truncate_for_log(project_id)});
    }

    auto authorization = bearer_from_request(request.http.headers);
    if (!authorization) return api_fail(std::move(authorization.error()));
    if (auto active = active_org_context(state.registry.get(), body.org_id); !active) {
        return api_fail(std::move(active.error()));
    }
    auto name = project_name(state, project_id);
    if (!name) return api_fail(std::move(name.error()));
    // Held until the share has answered: a second share of this project meanwhile is refused
    // before it can reach the gateway.
    auto claim = sharing::claim_share(project_id);
    if (!claim) return api_fail(ApiError::already_shared());
    if (auto fresh = not_yet_shared(state, project_id); !fresh) return api_fail(std::move(fresh.error()));
    auto gateway = gw::gateway_address();
    if (!gateway) return api_fail(ApiError::service_unavailable(std::string(gw::kGatewayUrlMissing)));

    const sharing::ShareTarget target{*gateway, body.org_id, project_id, std::move(*name), body.team_ids};
    const ProxyContext context{body.org_id, std::move(*authorization), std::move(*gateway)};
    auto request_builder = sharing::share_request(target);
    if (!request_builder) return api_fail(ApiError::internal(std::move(request_builder.error())));
    auto sent = proxied_gateway_call(state, context, std::move(*request_builder));
    if (!sent) return api_fail(share_call_error(std::move(sent.error())));
    auto answer = sharing::read_share_answer(*sent);
    if (!answer) return api_fail(api_error_from_gateway(answer.error()));

    auto recorded = record_locally(state, project_id, *answer);
    if (!recorded) {
        withdraw_cloud_project(state, context, *answer);
        return api_fail(std::move(recorded.error()));
    }
    logging::info(kShareProject.target, "project shared with the organisation",
                  {{"project_id", project_id},
                   {"cloud_project_id", answer->cloud_project_id},
                   {"baseline_ops", recorded->baseline},
                   {"retired_ops", recorded->retired}});
    ipc::start_sync_engine(state, sync::engine::EngineConfig{project_id, answer->cloud_project_id, context.gateway_url,
                                                             std::move(recorded->device_id), std::nullopt});
    return Response::json(kCreated, share_answer(*answer));
}

}  // namespace

Endpoint share_project_endpoint() {
    return handle_response(kShareProject, share_project, with_json_body<records::ShareProjectRequest>());
}

}  // namespace kestrune::api::handlers
