// What every text an agent writes into the plan passes before it is stored: texts that later
// agents are handed as instructions (decisions, tasks, comments, reports, work intents) refuse the
// characters that would hide or reorder what they say, and every such text is stored redacted as
// the agent's prompts and commands are. A developer's own text through the page is neither.
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::services::utterance_scan {

// Every CR LF becomes LF, then every remaining CR is removed.
std::string normalize_line_endings(std::string_view text);

// Invalid "<member> contains a disallowed character U+0007" for a character below U+0020 other
// than tab and LF, or one of U+202A-U+202E and U+2066-U+2069 (run after `normalize_line_endings`).
Result<void> check_agent_text(std::string_view member, std::string_view text);

// The text as stored: `redact_utterance` of it.
std::string redact_agent_text(std::string_view text);

}  // namespace kestrune::services::utterance_scan
