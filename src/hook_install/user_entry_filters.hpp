// Which entries of an agent's hook arrays the hook emitters wrote from a project's hook
// definitions: the only entries a rewrite of those definitions may drop.
//
// The tag is the member `"_kestrune": true` (the boolean only: a text "true" or `false` is the
// developer's). Everything else stays: the developer's own entries, and the recorder, reader and
// gate groups the agent integrations put in (untagged in Claude Code's and Codex's files, tagged
// "system" in Gemini CLI's), which belong to the integration's connect and disconnect.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace kestrune::hook_install {

bool has_kestrune_tag(const nlohmann::json& entry);

// True when a rewrite of the project's hook definitions keeps the entry.
inline bool is_kept_by_hook_rewrite(const nlohmann::json& entry) { return !has_kestrune_tag(entry); }

}  // namespace kestrune::hook_install
