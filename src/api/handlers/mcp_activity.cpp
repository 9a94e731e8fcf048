#include "api/handlers/mcp_activity.hpp"

#include "api/body_reader.hpp"
#include "api/field_checks.hpp"
#include "api/handler_frame.hpp"
#include "api/project_scope.hpp"
#include "app/app_state.hpp"
#include "services/mcp/mcp_activity.hpp"

namespace kestrune::api::handlers {

namespace {
constexpr Operation kActivityOperation{"kestrune_lib::api::handlers::mcp_activity", "mcp_activity_handler",
                                       "mcp_activity::mcp_activity_handler"};
constexpr std::string_view kShapePrefix = "activity accepts only client_name/client_version/initialize: ";

}  // namespace

util::json::RecordRead<ActivityBody> ActivityBody::read_json(util::json::Parser& parser, const std::string& path) {
    using namespace util::json;
    ActivityBody body;
    // The three members are all listed in the array form, so an array of another length is refused.
    const std::vector<MemberRule> rules = {
        bind_optional("client_name", body.client_name, read_text),
        bind_optional("client_version", body.client_version, read_text),
        bind_member("initialize", Presence::Required, body.initialize, read_boolean),
    };
    if (auto read = read_record(parser, path, kRecordName, rules, UnknownMembers::Refuse, ExtraElements::InvalidLength);
        !read) {
        return std::unexpected(read.error());
    }
    return body;
}

Endpoint mcp_activity_endpoint() {
    return handle_response(kActivityOperation, [](Request& request) -> ApiResult<Response> {
        const auto& body = json_body<ActivityBody>(request);
        auto name = validate_activity_text("client_name", body.client_name, kClientNameMaxChars);
        if (!name) return api_fail(std::move(name.error()));
        auto version = validate_activity_text("client_version", body.client_version, kClientVersionMaxChars);
        if (!version) return api_fail(std::move(version.error()));
        request.state->mcp_activity->record(project_scope(request).project_id, std::chrono::system_clock::now(),
                                            {body.initialize, std::move(*name), std::move(*version)});
        return Response::empty(204);
    }, with_json_body_refusing_shape<ActivityBody>(kShapePrefix, with_project_scope()));
}

}  // namespace kestrune::api::handlers
