// Outside values made fit for a record's fields: long texts cut to the log's length limit, and
// the members of another program's JSON log entry lifted out by type.
//
// Shared by every bridge that re-logs what others wrote (the local API's request log, the web
// page's log, the MCP server child's log), so that all of them cut and lift alike. Pure functions;
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestrune::logging {

inline constexpr std::size_t kLogTextMaxChars = 300;

// The text whole when it has at most 300 characters, else its first 300 characters and "…".
// Characters, not bytes: a cut never splits one.
std::string truncate_for_log(std::string_view text);

// Removes `key` when it holds a string and returns it; a member of another type stays in place.
std::optional<std::string> take_string_field(nlohmann::json& object, std::string_view key);
// Removes `key` when it holds a number ≥ 0 and returns it; a fraction is rounded to the nearest
// whole number (halves away from zero) and capped at the largest unsigned 64-bit value. Negative
// numbers and other types stay in place.
std::optional<std::uint64_t> take_number_field(nlohmann::json& object, std::string_view key);

}  // namespace kestrune::logging
