// The Codex emitter of a project's own hook definitions: its hooks as TOML tables in a block fenced
// by "# kestrune:start" / "# kestrune:end" at the end of `.codex/config.toml`, with the `[features]`
// switch `codex_hooks` turned on while a hook is active. The integration's "# kestrune-managed-start"
// block lives beside it; each removes only its own.
//
// The `[features]` table is never put in front of the developer's text (their root-level keys would
// fall into it): an existing table is edited in place, else the table is appended after their text.
// The result must parse with exactly one `features` table switching `codex_hooks` on; every refusal
// text names "parse existing", "Codex TOML" or "refusing to strip".
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::integrations::agents {

struct CodexUserHook {
    std::string trigger_event;
    std::optional<std::string> tool_filter;
    std::string action;
    bool active = false;
};

// "# kestrune:start", per active hook with a Codex event its `[[hooks.E]]` and `[[hooks.E.hooks]]`
// tables, "# kestrune:end"; each line ended by a line feed.
std::string codex_hook_entries(const std::vector<CodexUserHook>& hooks);

struct EmittedCodexConfig {
    std::filesystem::path path;  // `.codex/config.toml` under the root
    std::string content;
};

// The file's complete new text from its current text (empty when missing), or why not.
std::expected<EmittedCodexConfig, std::string> emit_codex_hooks(const std::vector<CodexUserHook>& hooks,
                                                                std::string_view existing,
                                                                const std::filesystem::path& root);

}  // namespace kestrune::integrations::agents
