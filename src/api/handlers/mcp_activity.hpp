// POST /activity of the MCP set: the MCP server reports the client it serves for a project.
//
// The body is {"client_name": text|null, "client_version": text|null, "initialize": bool} (no
// other members) or the three values as an array; a body of the wrong shape answers 400
// VALIDATION_ERROR "activity accepts only client_name/client_version/initialize: <decoder text>",
// malformed JSON the framework's 400. Names are trimmed, blank counts as absent, at most 64 / 32
// characters, no control characters. What is kept and how is the MCP activity service's
// (services/mcp/mcp_activity.hpp). Success is 204 with no body.
#pragma once

#include <optional>
#include <string>

#include "api/router.hpp"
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

// The route's endpoint (project-token check in front, from the MCP set).
Endpoint mcp_activity_endpoint();

}  // namespace kestrune::api::handlers
