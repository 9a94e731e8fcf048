// POST /activity of the MCP set: the MCP server reports the client it serves for a project.
//
// The latest client name and version and the time of the latest report are kept per project in
// `AppState.mcp_activity`, in memory only. The body is {"client_name": text|null,
// "client_version": text|null, "initialize": bool} (no other members) or the three values as an
// array; a body of the wrong shape answers 400 VALIDATION_ERROR "activity accepts only
// client_name/client_version/initialize: <decoder text>", malformed JSON the framework's 400.
// Names are trimmed, blank counts as absent, at most 64 / 32 characters, no control characters.
// `initialize` true replaces both names (absent clears), false only sets what it carries;
// `last_seen` never moves backwards. Success is 204 with no body.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "api/api_error.hpp"
#include "api/router.hpp"
#include "app/app_state.hpp"
#include "util/json/record.hpp"

namespace kestrune::api::handlers {

inline constexpr std::size_t kClientNameMaxChars = 64;
inline constexpr std::size_t kClientVersionMaxChars = 32;

struct ActivityBody {
    static constexpr std::string_view kRecordName = "ActivityBody";
    std::optional<std::string> client_name;
    std::optional<std::string> client_version;
    bool initialize = false;
    static util::json::RecordRead<ActivityBody> read_json(util::json::Parser& parser, const std::string& path);
};

// Decodes the body, or gives its 400 answer: the framework's plain text for malformed JSON, the
// VALIDATION_ERROR body for a wrong shape.
std::expected<ActivityBody, Response> read_activity_body(std::string_view body);

void record_mcp_activity(core::PoisonMutex<std::map<std::string, app::McpClientActivity>>& activity,
                         const std::string& project_id, std::chrono::system_clock::time_point now, bool initialize,
                         std::optional<std::string> client_name, std::optional<std::string> client_version);

// A copy of the project's latest report, or none.
std::optional<app::McpClientActivity> mcp_activity_entry(app::AppState& state, const std::string& project_id);

// The route's endpoint (project-token check in front, from the MCP set).
Endpoint mcp_activity_endpoint();

}  // namespace kestrune::api::handlers
