// The checks an agent's intent text and working folder pass before a work intent is stored.
// Refusals are Invalid (answered 400) with the member named. On Linux a folder is kept as sent:
// no drive-letter rewriting, and absolute means a leading "/".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "services/utterance_scan/agent_text.hpp"

namespace kestrune::services::work_intents {

using utterance_scan::normalize_line_endings;

// At most 4000 bytes, and the agent-text characters (`check_agent_text`: "intent_text contains a
// disallowed character U+0007"). May be empty.
Result<void> validate_intent_text(std::string_view text);

// None when absent or blank; else the text as sent when it is at most 4000 bytes, holds no control
// character (tab and LF included), none of U+007F-U+009F, U+202A-U+202E, U+2066-U+2069, and begins
// with "/" ("cwd must be an absolute path").
Result<std::optional<std::string>> normalize_intent_cwd(const std::optional<std::string>& cwd);

}  // namespace kestrune::services::work_intents
