// The project's .gitignore holding Kestrune's lines, made read-only by the developer (no write bit
// left, or marked immutable or append-only): no road out can take those lines out, and one that
// went on would leave them, ignoring files that are no longer there for the program, with the
// connection gone and nothing said. Such a road refuses whole, naming the file and what to do.
// Reads only; never writes.
#pragma once

#include <filesystem>
#include <optional>

#include "integrations/agent_kind.hpp"
#include "integrations/integration_error.hpp"

namespace kestrune::integrations {

// NotDisconnected for the project's .gitignore when it holds a line of Kestrune's and cannot be
// rewritten; none otherwise (missing, writable, without Kestrune's lines, or not a plain file,
// which the caller refuses on its own).
std::optional<IntegrationError> read_only_gitignore_refusal(const std::filesystem::path& root, AgentKind agent);

}  // namespace kestrune::integrations
