// The Codex emitter of a project's own hook definitions: its hooks as TOML tables in a block fenced
// by "# kestrune:start" / "# kestrune:end" at the end of `.codex/config.toml`, with the `[features]`
// switch `codex_hooks` turned on while a hook is active. The integration's "# kestrune-managed-start"
// block lives beside it; each removes only its own.
//
// The switch has one owner at a time, so the file never defines `features` twice: the developer's
// own `[features]` table when there is one (an existing table is edited in place), else the
// integration's block while Codex is connected, else the user-hook block itself (its first lines).
// The connect takes the switch over from the user-hook block and the disconnect hands it back while
// user hooks remain (`without_fenced_switch`, `with_fenced_switch_when_needed`). The `[features]`
// table is never put in front of the developer's text (their root-level keys would fall into it).
// The result must parse with exactly one `features` table switching `codex_hooks` on; every refusal
// text names "parse existing", "Codex TOML" or "refusing to strip".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::integrations::agents {

struct CodexUserHook {
    std::string trigger_event;
    std::optional<std::string> tool_filter;
    std::string action;
    bool active = false;
};

// "# kestrune:start", the switch (`[features]`, `codex_hooks = true` and an empty line) when asked,
// per active hook with a Codex event its `[[hooks.E]]` and `[[hooks.E.hooks]]` tables,
// "# kestrune:end"; each line ended by a line feed.
std::string codex_hook_entries(const std::vector<CodexUserHook>& hooks, bool with_switch = false);

// The text with the switch taken out of the user-hook block (for a connect, whose block carries it).
std::string without_fenced_switch(std::string_view text);
// The text with the switch put at the head of the user-hook block when that block is there and
// nothing else in the text turns the switch on (for a disconnect that took the integration's away).
std::string with_fenced_switch_when_needed(std::string_view text);
// Whether the text has a user-hook block's start fence.
bool holds_user_hook_block(std::string_view text);

struct EmittedCodexConfig {
    std::filesystem::path path;  // `.codex/config.toml` under the root
    std::string content;
};

// The file's complete new text from its current text (empty when missing), its lines ended as the
// current text's are (text_lines.hpp), or why not: an
// existing text that is not TOML is `invalid` ("parse existing Codex TOML: …"), fences that do not
// pair up are a `conflict`, and a generated text that fails its own check is `internal`.
Result<EmittedCodexConfig> emit_codex_hooks(const std::vector<CodexUserHook>& hooks, std::string_view existing,
                                            const std::filesystem::path& root);

}  // namespace kestrune::integrations::agents
