// Why a tool call failed, in the terms the supervisor's log bridge reads: a short error code and
// the message an agent is shown.
//
// A refusal by a route becomes one of the five codes the bridge expects of ordinary refusals
// (logged there as a warning), chosen by the route's wire code where it names one and otherwise
// by its status; anything else, a server error or a failed exchange, is `internal` (an error that
// the program reports). The message is the route's own, cut to 600 characters.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"
#include "mcp_server/route_client.hpp"

namespace kestrune::mcp_server {

namespace failure_code {
inline constexpr std::string_view kNotFound = "not_found";
inline constexpr std::string_view kForbidden = "forbidden";
inline constexpr std::string_view kReadOnly = "read_only";
inline constexpr std::string_view kBadRequest = "bad_request";
inline constexpr std::string_view kMaintainerOnly = "maintainer_only";
inline constexpr std::string_view kInternal = "internal";
}  // namespace failure_code

struct ToolFailure {
    std::string code;     // one of failure_code
    std::string message;  // what the agent is told
};

// The code of a route refusal: by `wire_code` ("NOT_FOUND", "PROJECT_READ_ONLY", the token
// check's "invalid_project_token", …) when it is a known one, else by `status` (404 not_found,
// 401/403 forbidden, 400/409/413/414/422/431 bad_request), else internal.
std::string_view refusal_code(int status, std::string_view wire_code);

// A route's non-2xx answer: its code and message, read from either error body the API writes
// ({"error":{"code","message"}} or the token checks' {"error":"<code>"}), or the status alone.
ToolFailure route_failure(const RouteAnswer& answer);

// An exchange with the program that did not complete.
ToolFailure transport_failure(const AppError& error);

// A refusal by the server itself (arguments that do not fit the tool).
ToolFailure argument_failure(std::string message);

// `message` with every run of it that repeats more than util::text::kQuotedValueChars characters
// of a text of `arguments` (a value or a member's name, at any depth) from that text's start cut
// to that many and "…", as the app's own refusals quote a caller's value: whichever route or step
// worded a refusal, it quotes little of what the agent sent.
std::string cut_quoted_values(std::string message, const nlohmann::json& arguments);

}  // namespace kestrune::mcp_server
