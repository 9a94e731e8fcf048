#include "api/handlers/org_context.hpp"

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "app/app_state.hpp"
#include "services/account/org_identity.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

constexpr Operation kGetOrgContext{"kestrune_lib::api::handlers::sync_share::sync_join::org_context",
                                   "get_org_context", "org_context::get_org_context"};

std::string org_identity_json(const services::account::OrgIdentity& identity) {
    util::json::Writer out;
    out.begin_object();
    out.key("org");
    if (identity.org) {
        out.begin_object();
        out.member("org_id", identity.org->org_id);
        out.member("org_role", identity.org->org_role);
        out.member("updated_at", identity.org->updated_at);
        out.end_object();
    } else {
        out.null();
    }
    out.key("user_id");
    if (identity.user_id) out.value(*identity.user_id);
    else out.null();
    out.end_object();
    return out.take();
}

}  // namespace

Endpoint get_org_context_endpoint() {
    return handle_json(kGetOrgContext, [](Request& request) -> ApiResult<JsonBody> {
        auto identity = into_api(services::account::read_org_identity(request.state->registry.get()));
        if (!identity) return api_fail(std::move(identity.error()));
        return JsonBody::raw(org_identity_json(*identity));
    });
}

}  // namespace kestrune::api::handlers
