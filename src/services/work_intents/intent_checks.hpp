// The checks an agent's intent text and working folder pass before a work intent is stored.
// Refusals are Invalid (answered 400) with the member named. On Linux a folder is kept as sent:
// no drive-letter rewriting, and absolute means a leading "/".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::services::work_intents {

// Every CR LF becomes LF, then every remaining CR is removed.
std::string normalize_line_endings(std::string_view text);

// At most 4000 bytes; no character below U+0020 other than tab and LF, none of U+202A-U+202E and
// U+2066-U+2069 ("intent_text contains a disallowed character U+0007"). May be empty.
Result<void> validate_intent_text(std::string_view text);

// None when absent or blank; else the text as sent when it is at most 4000 bytes, holds no control
// character (tab and LF included), none of U+007F-U+009F, U+202A-U+202E, U+2066-U+2069, and begins
// with "/" ("cwd must be an absolute path").
Result<std::optional<std::string>> normalize_intent_cwd(const std::optional<std::string>& cwd);

}  // namespace kestrune::services::work_intents
