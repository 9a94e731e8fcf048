// What the MCP server is told by its environment: where to listen, where the manifest is, whose
// child it is. The supervisor sets these variables (no command-line arguments); an agent that runs
// the server itself over stdio sets only the project token. Every value follows the program's
// environment-setting rule: taken when present, non-empty and valid, else the default.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::mcp_server {

inline constexpr std::string_view kMcpHttpPortVariable = "KESTRUNE_MCP_HTTP_PORT";
inline constexpr std::string_view kHealthPortVariable = "KESTRUNE_SIDECAR_HEALTH_PORT";
inline constexpr std::string_view kProjectTokenVariable = "KESTRUNE_PROJECT_TOKEN";
inline constexpr std::string_view kDieWithParentVariable = "KESTRUNE_DIE_WITH_PARENT";
inline constexpr std::string_view kParentPidVariable = "KESTRUNE_PARENT_PID";
inline constexpr std::string_view kParentStartHintVariable = "KESTRUNE_PARENT_START_HINT";
// How often the parent is looked for (tests shorten it).
inline constexpr std::string_view kParentPollVariable = "KESTRUNE_MCP_PARENT_POLL_MS";
// How long one call of a local API route may take (a drift check reads the whole project).
inline constexpr std::string_view kRouteTimeoutVariable = "KESTRUNE_MCP_ROUTE_TIMEOUT_MS";

inline constexpr std::chrono::milliseconds kDefaultParentPoll{1000};
inline constexpr std::chrono::milliseconds kDefaultRouteTimeout{120000};

struct ServerSettings {
    // 0: no HTTP listener; MCP is served over standard input and output instead.
    std::uint16_t mcp_http_port = 0;
    // 0: no health listener.
    std::uint16_t health_port = 0;
    // KESTRUNE_MANIFEST_PATH, else ~/.kestrune/manifest.json; none when neither can be named.
    std::optional<std::filesystem::path> manifest_path;
    // The bearer of the stdio transport, which has no request headers to carry one.
    std::string project_token;
    bool die_with_parent = false;
    std::optional<std::uint32_t> parent_pid;
    // Unix seconds at the launch: a process at the parent's pid that started later is another one.
    std::optional<std::int64_t> parent_start_hint;
    std::chrono::milliseconds parent_poll = kDefaultParentPoll;
    std::chrono::milliseconds route_timeout = kDefaultRouteTimeout;
};

ServerSettings read_settings();

// A TCP port in decimal ("0" included); none for anything else.
std::optional<std::uint16_t> parse_port(std::string_view text);

}  // namespace kestrune::mcp_server
