// Kestrune's governance reminder in `.github/copilot-instructions.md`, which GitHub Copilot reads on
// every turn: one marked block beside the developer's text, which keeps every byte (its line
// endings and byte order mark included) through a connect and a later removal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "integrations/agent_file_writer.hpp"

namespace kestrune::integrations::agents {

inline constexpr std::string_view kCopilotInstructionsFile = ".github/copilot-instructions.md";

// The file's text with the block put in (none: the file does not exist).
std::string copilot_instructions_text(std::optional<std::string_view> current);

// The text without Kestrune's blocks, undoing the blank line the splice put before an appended
// block; none when there is no block.
std::optional<std::string> copilot_instructions_without_block(std::string_view text);

// The path when written; none when the file already held exactly the new text.
IntegrationResult<std::optional<std::filesystem::path>> write_copilot_instructions(const std::filesystem::path& root);

// Whether the file was changed (or deleted, when only the block was in it).
IntegrationResult<bool> remove_copilot_instructions(const std::filesystem::path& root);

}  // namespace kestrune::integrations::agents
