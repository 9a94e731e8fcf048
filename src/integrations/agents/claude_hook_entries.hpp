// What Kestrune puts into a Claude Code style `hooks` object (Claude Code's `.claude/settings.json`
// and Codex's `.codex/hooks.json` share the shape): per native event an array of groups, each with
// an optional `matcher` and a `hooks` list of command entries.
//
// Kestrune's group of an event is always the last of its array, so the developer's own groups keep
// their places before it, and installing twice gives the same object. A group is the
// integration's when its first entry's command mentions a recorder (recorder_detection.hpp) and it
// is not tagged `"_kestrune": true`: tagged groups come from the project's hook definitions and are
// left to the hook install.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "integrations/agent_integration.hpp"

namespace kestrune::integrations::agents {

// The edit-tool matcher of the PostToolUse recorder group.
inline constexpr std::string_view kEditToolMatcher = "Edit|Write|MultiEdit|NotebookEdit|Bash";

// "SessionStart", "UserPromptSubmit", … ; empty for any other event.
std::string_view claude_native_event(std::string_view event);

// {"command": <recorder command>, "timeout": 5 for claude, codex and cursor, else 2, "type":
// "command"}; none when no recorder exists for the event or an identifier is not embeddable.
std::optional<nlohmann::json> recorder_hook_entry(std::string_view project_id, std::string_view agent,
                                                  std::string_view event);
// The group around the entry, with the edit-tool matcher for post_tool_use only.
std::optional<nlohmann::json> recorder_hook_group(std::string_view project_id, std::string_view agent,
                                                  std::string_view event);

// Puts the context's groups for `agent` ("claude" or "codex") into `hooks`, replacing Kestrune's
// earlier groups. Serialize "hooks.<Event> must be an array" for an event member of another type;
// the events handled before it keep their change.
IntegrationResult<void> install_recorder_hooks(const ConnectContext& context, std::string_view agent,
                                               nlohmann::json& hooks);

// The value written to a hooks file: two-space indent, keys in byte order, no final line feed.
// Serialize with the writer's reason when the value holds text that is not UTF-8.
IntegrationResult<std::string> render_hooks_file(const nlohmann::json& value);

}  // namespace kestrune::integrations::agents
