#include "api/handlers/mcp_activity.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/body_reader.hpp"
#include "api/field_checks.hpp"
#include "api/handler_frame.hpp"
#include "api/project_scope.hpp"

namespace kestrune::api::handlers {

namespace {
constexpr Operation kActivityOperation{"kestrune_lib::api::handlers::mcp_activity", "mcp_activity_handler",
                                       "mcp_activity::mcp_activity_handler"};
constexpr std::string_view kShapePrefix = "activity accepts only client_name/client_version/initialize: ";
// The members of the array form.
constexpr std::size_t kActivityArrayLength = 3;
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
    if (auto read = read_record(parser, path, kRecordName, rules, UnknownMembers::Refuse); !read) {
        return std::unexpected(read.error());
    }
    return body;
}

std::expected<ActivityBody, Response> read_activity_body(std::string_view body) {
    // The body is first taken as any JSON value: only malformed JSON gets the framework's plain
    // answer, while every fault of shape (an array of four included) is a VALIDATION_ERROR.
    // Repeated members pass here so that the record reader refuses them as a shape fault.
    util::json::ReadOptions any_value;
    any_value.last_duplicate_wins = true;
    auto value = util::json::parse(body, any_value);
    if (!value) {
        return std::unexpected(body_rejection(util::json::syntax_failure(std::string(), value.error())).into_response());
    }
    const auto shape_refusal = [](std::string_view reason) {
        // The decoder's own words, without the reader's path and position.
        return std::unexpected(error_into_response(ApiError::bad_request(std::string(kShapePrefix) + std::string(reason))));
    };
    if (value->is_array() && value->size() > kActivityArrayLength) {
        return shape_refusal(fmt::format("invalid length {}, expected fewer elements in array", value->size()));
    }
    util::json::Parser parser(body);
    auto record = ActivityBody::read_json(parser, std::string());
    if (!record) return shape_refusal(record.error().reason);
    return std::move(*record);
}

void record_mcp_activity(core::PoisonMutex<std::map<std::string, app::McpClientActivity>>& activity,
                         const std::string& project_id, std::chrono::system_clock::time_point now, bool initialize,
                         std::optional<std::string> client_name, std::optional<std::string> client_version) {
    // A poisoned map is still usable: every entry is whole after each update.
    auto guard = activity.lock_ignoring_poison();
    auto [it, inserted] = guard->try_emplace(project_id, app::McpClientActivity{std::nullopt, std::nullopt, now});
    auto& entry = it->second;
    entry.last_seen = std::max(entry.last_seen, now);
    if (initialize) {
        entry.client_name = std::move(client_name);
        entry.client_version = std::move(client_version);
        return;
    }
    if (client_name) entry.client_name = std::move(client_name);
    if (client_version) entry.client_version = std::move(client_version);
}

std::optional<app::McpClientActivity> mcp_activity_entry(app::AppState& state, const std::string& project_id) {
    auto guard = state.mcp_activity.lock_ignoring_poison();
    auto it = guard->find(project_id);
    if (it == guard->end()) return std::nullopt;
    return it->second;
}

Endpoint mcp_activity_endpoint() {
    FrameOptions options = with_project_scope();
    options.body = BodyUse::Json;
    options.extract = [](Request& request) -> std::optional<Response> {
        auto body = read_activity_body(request.http.body);
        if (!body) return std::move(body.error());
        request.extensions.insert(std::move(*body));
        return std::nullopt;
    };
    return handle_response(kActivityOperation, [](Request& request) -> ApiResult<Response> {
        const auto& body = *request.extensions.get<ActivityBody>();
        auto name = validate_activity_text("client_name", body.client_name, kClientNameMaxChars);
        if (!name) return api_fail(std::move(name.error()));
        auto version = validate_activity_text("client_version", body.client_version, kClientVersionMaxChars);
        if (!version) return api_fail(std::move(version.error()));
        record_mcp_activity(request.state->mcp_activity, project_scope(request).project_id,
                            std::chrono::system_clock::now(), body.initialize, std::move(*name), std::move(*version));
        return Response::empty(204);
    }, std::move(options));
}

}  // namespace kestrune::api::handlers
