// The agents a project's own hook definitions can be installed into, and where each keeps them.
//
// The target order is its own (not `AgentKind`'s): it is the order of the ids stored in a hook
// row's `install_targets`. Ids are matched exactly (case and spaces count).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrune::hook_install {

enum class InstallTarget : std::uint8_t { ClaudeCode, Codex, Cursor, Gemini, Antigravity, OpenCode, Copilot };

enum class FileFormat : std::uint8_t { Json, Toml, Markdown };

std::optional<InstallTarget> install_target_from_str(std::string_view text);
std::string_view install_target_id(InstallTarget target);     // "claude-code", "codex", …
std::string_view format_name(FileFormat format);              // "json", "toml", "markdown"

// The configuration file under the root, "/"-separated.
std::string_view hook_config_relative(InstallTarget target);
std::filesystem::path hook_config_path(InstallTarget target, const std::filesystem::path& root);
FileFormat hook_config_format(InstallTarget target);

}  // namespace kestrune::hook_install
