/*
 * Reads the server's settings from environment variables in one pass. Each numeric value goes
 * through a parser that checks its range before narrowing it, and a missing value and a refused
 * one both come out as none. `read_settings` then puts the default in place, or leaves the
 * parent's pid and start hint unset, so a bad value is never reported as an error.
 */
#include "mcp_server/settings.hpp"

#include <limits>

#include "core/env_settings.hpp"
#include "manifest/manifest.hpp"

namespace kestrune::mcp_server {
namespace {

constexpr std::uint64_t kHighestPort = 65535;

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    auto value = core::parse_unsigned_setting(text);
    // Zero is refused, and so is anything above 2147483647, the highest value a signed 32-bit pid
    // can hold.
    if (!value || *value == 0 || *value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::int64_t> parse_unix_seconds(std::string_view text) {
    auto value = core::parse_unsigned_setting(text);
    // Checked before the cast, which would otherwise turn a larger value negative. Zero is
    // accepted here.
    if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

std::optional<std::chrono::milliseconds> parse_period(std::string_view text) {
    auto value = core::parse_unsigned_setting(text);
    // Zero is refused, so a poll period of "0" falls back to 1000 ms, while "250" gives 250 ms.
    if (!value || *value == 0 || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(*value));
}

template <typename T>
std::optional<T> optional_setting(std::string_view name, std::optional<T> (*parse)(std::string_view)) {
    if (auto text = core::env_text(name)) return parse(*text);
    return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view text) {
    auto value = core::parse_unsigned_setting(text);
    // 65535 is accepted and 65536 refused, so the cast to 16 bits cannot wrap.
    if (!value || *value > kHighestPort) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

ServerSettings read_settings() {
    ServerSettings settings;
    // A refused port such as "70000" ends as 0, the same as an unset one: no HTTP listener.
    settings.mcp_http_port = optional_setting<std::uint16_t>(kMcpHttpPortVariable, parse_port).value_or(0);
    settings.health_port = optional_setting<std::uint16_t>(kHealthPortVariable, parse_port).value_or(0);
    settings.manifest_path = manifest::manifest_path();
    settings.project_token = core::env_text(kProjectTokenVariable).value_or("");
    // Only the exact value "1" turns this on; "true" or an unset variable leaves it off.
    settings.die_with_parent = core::env_text(kDieWithParentVariable) == "1";
    settings.parent_pid = optional_setting<std::uint32_t>(kParentPidVariable, parse_pid);
    settings.parent_start_hint = optional_setting<std::int64_t>(kParentStartHintVariable, parse_unix_seconds);
    settings.parent_poll =
        optional_setting<std::chrono::milliseconds>(kParentPollVariable, parse_period).value_or(kDefaultParentPoll);
    settings.route_timeout =
        optional_setting<std::chrono::milliseconds>(kRouteTimeoutVariable, parse_period).value_or(kDefaultRouteTimeout);
    return settings;
}

}  // namespace kestrune::mcp_server
