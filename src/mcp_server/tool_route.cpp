// Running a tool that is one route: its arguments into the route's path, query and body.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/request.hpp"
#include "mcp_server/tool_table.hpp"
#include "net/http_server.hpp"
#include "util/json/writer.hpp"
#include "util/text.hpp"

namespace kestrune::mcp_server {
namespace {

// What the app's routes take: a request head of at most 64 KiB (the path and query included, each
// byte of an argument up to three when encoded) and a body of at most 2 MiB. An argument past
// these is refused here, naming it, instead of reaching the app as a 431 or a 413.
static_assert(kMaxUrlArgumentBytes == net::kHeaderLimit / 8);
constexpr std::size_t kMaxRouteBodyBytes = api::kDefaultBodyLimit;

std::optional<ToolFailure> too_long_for_url(std::string_view name, std::string_view text) {
    if (text.size() <= kMaxUrlArgumentBytes) return std::nullopt;
    return argument_failure(fmt::format("argument `{}` is {} bytes long; the app takes at most {} bytes for it", name,
                                        text.size(), kMaxUrlArgumentBytes));
}

// A scalar argument as it travels in a path segment or a query value.
std::string as_text(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_number_integer()) return value.dump();
    return util::json::write(value);
}

// The path with each `{argument}` replaced by the argument, encoded as one segment.
std::expected<std::string, ToolFailure> fill_path(const ToolContext& context, std::string_view path) {
    std::string out;
    std::size_t pos = 0;
    while (pos < path.size()) {
        const std::size_t open = path.find('{', pos);
        if (open == std::string_view::npos) {
            out.append(path.substr(pos));
            break;
        }
        const std::size_t close = path.find('}', open);
        out.append(path.substr(pos, open - pos));
        const std::string_view name = path.substr(open + 1, close - open - 1);
        const nlohmann::json* value = context.argument(name);
        if (value == nullptr) return std::unexpected(argument_failure(fmt::format("missing argument `{}`", name)));
        const std::string text = as_text(*value);
        // An empty segment would name another route ("/task/" is not "/task/:id").
        if (text.empty()) return std::unexpected(argument_failure(fmt::format("argument `{}` must not be empty", name)));
        if (auto refused = too_long_for_url(name, text)) return std::unexpected(std::move(*refused));
        out.append(util::text::percent_encode(text));
        pos = close + 1;
    }
    return out;
}

}  // namespace

const nlohmann::json* ToolContext::argument(std::string_view name) const {
    const auto found = arguments.find(name);
    return found == arguments.end() ? nullptr : &*found;
}

std::expected<RouteAnswer, ToolFailure> call_route(const ToolContext& context, const RouteSpec& route) {
    auto path = fill_path(context, route.path);
    if (!path) return std::unexpected(std::move(path.error()));
    std::vector<QueryMember> query;
    if (route.project_id == RouteSpec::ProjectId::Query) query.emplace_back("project_id", context.project_id);
    for (const auto& member : route.query) {
        if (const nlohmann::json* value = context.argument(member.argument)) {
            std::string text = as_text(*value);
            if (auto refused = too_long_for_url(member.argument, text)) return std::unexpected(std::move(*refused));
            query.emplace_back(member.wire, std::move(text));
        }
    }
    std::optional<std::string> body;
    if (route.sends_body || !route.body.empty() || route.project_id == RouteSpec::ProjectId::Body) {
        nlohmann::json object = nlohmann::json::object();
        if (route.project_id == RouteSpec::ProjectId::Body) object["project_id"] = context.project_id;
        for (const auto& member : route.body) {
            if (const nlohmann::json* value = context.argument(member.argument)) object[std::string(member.wire)] = *value;
        }
        body = util::json::write(object);
        if (body->size() > kMaxRouteBodyBytes) {
            std::string_view largest;
            std::size_t largest_bytes = 0;
            for (const auto& member : route.body) {
                const auto found = object.find(std::string(member.wire));
                if (found == object.end()) continue;
                const std::size_t bytes = util::json::write(*found).size();
                if (bytes > largest_bytes) {
                    largest = member.argument;
                    largest_bytes = bytes;
                }
            }
            return std::unexpected(argument_failure(
                fmt::format("argument `{}` is {} bytes long; the app takes at most {} bytes for one call's arguments", largest,
                            largest_bytes, kMaxRouteBodyBytes)));
        }
    }
    auto answer = context.routes.call(route.method, *path, query, std::move(body));
    if (!answer) return std::unexpected(transport_failure(answer.error()));
    if (!answer->ok()) return std::unexpected(route_failure(*answer));
    return std::move(*answer);
}

std::function<ToolOutcome(const ToolContext&)> forward_to(RouteSpec route) {
    return [route = std::move(route)](const ToolContext& context) {
        auto answer = call_route(context, route);
        if (!answer) return ToolOutcome::failed(std::move(answer.error()));
        // A route that answers with no body (202 queued, 204 done) still tells the agent it worked.
        if (answer->body.empty()) return ToolOutcome::success(fmt::format("{{\"status\":{}}}", answer->status));
        return ToolOutcome::success(std::move(answer->body));
    };
}

}  // namespace kestrune::mcp_server
