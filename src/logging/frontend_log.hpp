// The web page's log records, taken into the native pipeline under the target "kestrune::frontend".
//
// Every call yields exactly one record and never fails. The page's free-form `fields` are mined
// for an API call's "method", "path", "status", "duration_ms" and "error"; a call to "/api/..."
// gets a route in which identifiers read "{id}", so that failed calls group by route in crash
// reporting rather than by the project or task they touched. Members that do not have the
// expected type are never dropped: they stay among the leftover `fields`, written as one JSON text.
// The message, the path, the error and every leftover field lose their secrets first
// (logging/secret_text.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.hpp"

namespace kestrune::logging {

inline constexpr std::string_view kFrontendTarget = "kestrune::frontend";
// Message, error text and leftover fields longer than this many characters are cut, and "…" added.
inline constexpr std::size_t kFrontendTextMaxChars = 150;

// The record one page entry becomes. Field keys are static texts.
struct FrontendRecord {
    Level level = Level::Trace;
    std::string message;
    std::vector<Field> fields;
    // The crash-report grouping of a failed API call ("error" with a route); none otherwise.
    std::optional<std::vector<std::string>> fingerprint;
};

// `fields_json` is the page's value as JSON text (none for an absent or null value).
FrontendRecord frontend_record(std::string_view level, std::string_view js_target, std::string_view message,
                               std::optional<std::string_view> fields_json);

// Emits `frontend_record(...)`, an ERROR with a fingerprint inside its crash-report scope.
void forward_frontend_log(std::string_view level, std::string_view js_target, std::string_view message,
                          std::optional<std::string_view> fields_json);

// "/api/v1/projects/my-project/settings" → "/api/v1/projects/{id}/settings": a segment after a
// collection name becomes "{id}" unless it is a sub-resource word; a segment that is not word-like
// (lower-case a–z words joined by "-", or "v" and digits) always does. Empty segments are kept.
std::string normalize_route(std::string_view path);

}  // namespace kestrune::logging
