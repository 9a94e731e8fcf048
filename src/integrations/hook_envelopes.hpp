// Hook envelope files: the small JSON files under the project's ".kestrune/hooks" folder that the
// reader hooks print back to an agent (prompt envelopes, session digests). Named
// "<agent>-<event with '_' turned into '-'>.json"; written as compact JSON with object members in
// ascending key order and no final line feed, so that a rebuild can compare bytes.
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "integrations/agent_file_writer.hpp"

namespace kestrune::integrations {

std::filesystem::path hook_envelope_path(const std::filesystem::path& root, std::string_view agent,
                                         std::string_view event);

// The path written (left as it is when it already holds exactly these bytes). UnsafePath when the
// path is refused (a link on the way, say).
IntegrationResult<std::filesystem::path> write_hook_envelope(const std::filesystem::path& root, std::string_view agent,
                                                             std::string_view event, const nlohmann::json& envelope);

// True when the file was deleted, false when there was none.
IntegrationResult<bool> remove_hook_envelope(const std::filesystem::path& root, std::string_view agent,
                                             std::string_view event);

// Removes ".kestrune/hooks" when it holds nothing any more; a missing folder is fine, and the
// ".kestrune" folder itself always stays.
IntegrationResult<void> remove_empty_hooks_dir(const std::filesystem::path& root);

}  // namespace kestrune::integrations
