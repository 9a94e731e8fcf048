#include "api/handlers/sync_org_unshare.hpp"

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/handlers/proxy_auth.hpp"
#include "api/handlers/zerk_eval.hpp"
#include "app/app_state.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/sync_state.hpp"
#include "logging/log.hpp"
#include "net/http_client.hpp"
#include "services/gateway/gateway_answer.hpp"
#include "services/gateway/request_table.hpp"
#include "services/sharing/cloud_project_id.hpp"
#include "sync/unlink.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace gw = services::gateway;

constexpr const char* kTarget = "kestrune_lib::api::handlers::sync_share::sync_org_admin::sync_org_unshare";
constexpr char kUnshareLabel[] = "sync_org_unshare::unshare_org_project";
constexpr Operation kUnshareOrgProject{kTarget, "unshare_org_project", kUnshareLabel};

constexpr std::string_view kOrgProject = "{}/v1/orgs/{}/projects/{}";

// Only an object whose `archived` is the boolean true confirms; an unreadable body counts as null.
bool confirms_archive(const std::string& body) {
    auto value = read_json_value_body(body);
    if (!value || !value->is_object()) return false;
    auto archived = value->find("archived");
    return archived != value->end() && archived->is_boolean() && archived->get<bool>();
}

// The copies, listed under the lock, which is released before any of them is unlinked.
ApiResult<std::vector<std::string>> linked_copies(app::AppState& state, const std::string& cloud_pid) {
    auto held = into_api(db::lock_db(state.db, kUnshareLabel));
    if (!held) return api_fail(std::move(held.error()));
    auto ids = db::queries::list_linked_copies(**held, cloud_pid);
    if (!ids) return api_fail(ApiError::internal(ids.error().payload_text()));
    return std::move(*ids);
}

struct LocalOutcome {
    bool unlinked = false;
    bool failed = false;
};

LocalOutcome unlink_copies(app::AppState& state, const std::string& cloud_pid) {
    LocalOutcome outcome;
    auto ids = linked_copies(state, cloud_pid);
    if (!ids) {
        logging::error(kTarget, "could not list linked copies after archive", {{"error", ids.error().to_string()}});
        outcome.failed = true;
        return outcome;
    }
    for (const std::string& project_id : *ids) {
        auto unlinked = into_api(sync::unlink_local(*state.db, state.sync_engines.get(), project_id));
        if (!unlinked) {
            logging::error(kTarget, "unlink after archive failed",
                           {{"project_id", project_id}, {"error", unlinked.error().to_string()}});
            outcome.failed = true;
            continue;
        }
        const auto emitter = *state.sync_event_emitter.lock_ignoring_poison();
        sync::emit_unshared_status(emitter.get(), project_id);
        outcome.unlinked = true;
    }
    return outcome;
}

ApiResult<Response> unshare_org_project(Request& request) {
    const std::string cloud_pid(request.param("cloud_pid").value_or(""));
    app::AppState& state = *request.state;
    auto context = proxy_context(state.registry.get(), request.http.headers);
    if (!context) return api_fail(std::move(context.error()));
    if (!services::sharing::is_cloud_project_id(cloud_pid)) {
        return api_fail(ApiError::bad_request(std::string(services::sharing::kInvalidProjectId)));
    }

    auto url = gw::gateway_url_of(kOrgProject, context->gateway_url, {context->org_id, cloud_pid});
    if (!url) return api_fail(ApiError::bad_request(std::move(url.error())));
    auto answer = proxied_gateway_call(state, *context, [url = std::move(*url)](std::string_view token) {
        return gw::bearer_request("DELETE", url, token);
    });
    if (!answer) return api_fail(std::move(answer.error()));
    if (answer->status < 200 || answer->status > 299) return proxied_answer(*answer);
    // A success that does not confirm leaves every copy linked: the gateway's answer is unusable.
    if (!confirms_archive(answer->body)) {
        return api_fail(api_error_from_gateway(gw::unusable_shape("unexpected reply from the gateway")));
    }

    const LocalOutcome local = unlink_copies(state, cloud_pid);
    util::json::Writer out;
    out.begin_object()
        .member("archived", true)
        .member("local_unlinked", local.unlinked)
        .member("local_unlink_failed", local.failed)
        .end_object();
    return Response::json(200, out.take());
}

}  // namespace

Endpoint unshare_org_project_endpoint() {
    FrameOptions options;
    options.span_params = {"cloud_pid"};
    options.quote_span_params = true;
    return handle_response(kUnshareOrgProject, unshare_org_project, options);
}

}  // namespace kestrune::api::handlers
