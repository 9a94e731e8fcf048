// OpenCode's recorder: the plugin `.opencode/plugins/kestrune.ts`, which OpenCode loads from the
// project and which posts prompts, file edits, shell commands and turn ends to the internal hook
// routes as the recorder commands of the other agents do, and hands OpenCode the per-turn
// reminder. The project id is the only value baked into it, and only when it is a plain
// identifier; port and token are read at run time, so the file never holds a secret.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "integrations/agent_integration.hpp"

namespace kestrune::integrations::agents {

inline constexpr std::string_view kOpenCodePluginFile = ".opencode/plugins/kestrune.ts";

std::filesystem::path opencode_plugin_path(const std::filesystem::path& root);

// The marker line, the body with the project id, a final line feed; none for an id that is not
// 1 to 128 bytes of [A-Za-z0-9._-].
std::optional<std::string> opencode_plugin_text(std::string_view project_id);

// The path written; Serialize for an unsafe id, UnsafePath outside the root.
IntegrationResult<std::filesystem::path> write_opencode_plugin(const ConnectContext& context);

// True when a file was removed, false when there was none.
IntegrationResult<bool> remove_opencode_plugin(const std::filesystem::path& root);

}  // namespace kestrune::integrations::agents
