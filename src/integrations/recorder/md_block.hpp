// Reading the markdown files that carry Kestrune's marked block beside the developer's text (the
// GitHub Copilot instructions, the Antigravity rules); the block itself is found, cut and spliced
// by integrations/managed_blocks.hpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "integrations/agent_file_writer.hpp"

namespace kestrune::integrations::recorder {

// The text of a file inside the project root; none when it does not exist. A path outside the
// root or through a link, and any other read failure, is an input/output error naming the path.
IntegrationResult<std::optional<std::string>> read_text_in_root(const std::filesystem::path& root,
                                                                const std::filesystem::path& path);

}  // namespace kestrune::integrations::recorder
