// Which entries of an agent's hook arrays Kestrune wrote from a project's hook definitions, so a
// rewrite can drop them and keep the developer's own.
//
// The tag is the member `"_kestrune": true` (the boolean only: a text "true" or `false` is the
// developer's). Claude Code also gets Kestrune's untagged recorder and reader groups from older
// runs: a group whose first inner hook's command carries a recorder mark. Gemini CLI's recorder
// groups are tagged "system" by its integration and are kept by these filters.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace kestrune::hook_install {

bool has_kestrune_tag(const nlohmann::json& entry);

// True when the Claude Code rewrite keeps the entry.
bool is_user_claude_group(const nlohmann::json& entry);
// True when the Gemini CLI (and Cursor) rewrite keeps the entry.
bool is_user_gemini_entry(const nlohmann::json& entry);

}  // namespace kestrune::hook_install
