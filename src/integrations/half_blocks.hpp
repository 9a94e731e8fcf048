// The refusal of a road out of a connection that meets one of Kestrune's Markdown blocks with its
// start or end line taken out. Without both lines nothing tells where the program's text stops
// and the developer's begins, so taking it out could cut their text and leaving it would keep the
// program's instructions to the agent while the program says disconnected. Reads only.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "integrations/agent_kind.hpp"
#include "integrations/integration_error.hpp"

namespace kestrune::integrations {

// NotDisconnected for the first Markdown file of `files` (absolute, below the root) holding a
// "<!-- kestrune:start -->" line without its end line, or an end line of either of Kestrune's
// blocks without its start; none otherwise. A "<!-- kestrune-managed-start" block left unended
// runs to the end of the file, as its removal takes it.
std::optional<IntegrationError> half_block_refusal(const std::filesystem::path& root,
                                                   const std::vector<std::filesystem::path>& files, AgentKind agent);

}  // namespace kestrune::integrations
