// Kestrune's governance block in a project's `AGENTS.md`, which Antigravity reads: present while at
// least one of the project's own hook definitions is active, absent otherwise. Only the fenced block
// is Kestrune's; the developer's text around it stays (its lines end with a line feed afterwards).
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::integrations::agents {

// The file's new text from its current text (empty when missing): with an active hook, the nine
// fixed lines of the block, each ended by a line feed, between the managed markers. A file whose markers are
// unmatched, nested or unterminated is refused (`conflict`) with a text holding "refusing to strip".
Result<std::string> antigravity_agents_md_text(bool any_active, std::string_view existing);

}  // namespace kestrune::integrations::agents
