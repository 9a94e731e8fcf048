// Size and form checks of request texts, shared by the operations that store them.
//
// Each check fails with `BadRequest` (400 VALIDATION_ERROR) and a fixed message naming the
// member; a passing check never changes the text unless it says so. Byte limits count UTF-8
// bytes; the activity texts count characters (Unicode scalar values).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_error.hpp"

namespace kestrune::api {

inline constexpr std::size_t kJsonFieldMaxBytes = 100000;
inline constexpr std::size_t kShortTextMaxBytes = 255;
inline constexpr std::size_t kLongTextMaxBytes = 50000;
inline constexpr std::size_t kConstraintsMaxBytes = 100000;

// Empty passes; otherwise at most 100000 bytes of one complete JSON document.
ApiResult<void> validate_json_field(std::string_view name, std::string_view text);
// Not empty, at most 255 bytes.
ApiResult<void> validate_short_text(std::string_view name, std::string_view text);
// At most 50000 bytes.
ApiResult<void> validate_long_text(std::string_view name, std::string_view text);

// The `constraints` text to store: a blank text gives "[]"; a JSON string gives the array of its
// non-blank lines; any other JSON value is stored exactly as sent; text that is not JSON gives
// its non-blank lines (several lines) or itself trimmed (one line), except one line opening with
// '[' or '{', which is refused as broken JSON.
ApiResult<std::string> normalize_constraints(std::string_view text);

// An optional activity text: trimmed; more than `max_chars` characters or a control character
// (below U+0020, U+007F-U+009F) refused; blank counts as absent.
ApiResult<std::optional<std::string>> validate_activity_text(std::string_view name,
                                                             const std::optional<std::string>& text,
                                                             std::size_t max_chars);

inline constexpr std::size_t kAgentSessionHintMaxBytes = 256;

// An agent's session hint, trimmed (Unicode White_Space): none when absent or blank; refused with
// "agent_session_hint must be at most 256 bytes with no control characters" when the trimmed text
// is longer or holds a control character (below U+0020, U+007F-U+009F). The trimmed text is
// what the work-intent, task and active-ticket routes use.
ApiResult<std::optional<std::string>> validate_agent_session_hint(const std::optional<std::string>& hint);

// A text an agent chooses that the page shows as a name or an author (comment hints, task names,
// decision authors): the session-hint refusals under `name` ("{name} must be at most 256 bytes
// with no control characters"), and also "{name} must not contain line-separator or bidi
// characters" for U+061C, U+200E, U+200F, U+2028-U+202E and U+2066-U+2069, which let a name pose
// as another author. An accepted text is kept exactly as sent; the caller stores `text` itself.
ApiResult<void> validate_agent_chosen_text(std::string_view name, std::string_view text);

// The non-blank lines of `text` (split at LF, a CR before it dropped, each line trimmed) as a
// compact JSON array of strings.
std::string lines_as_json_array(std::string_view text);

}  // namespace kestrune::api
