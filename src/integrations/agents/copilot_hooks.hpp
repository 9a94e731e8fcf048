// GitHub Copilot's recorder file `.github/hooks/kestrune.json`: Kestrune's own file, written whole
// and deleted whole, never one of the developer's of that name (managed_markers.hpp tells whose it
// is). Copilot loads hook files only from the repository's top, which the connect checks first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/agent_integration.hpp"
#include "integrations/ordered_json.hpp"

namespace kestrune::integrations::agents {

inline constexpr std::string_view kCopilotHooksFile = ".github/hooks/kestrune.json";
inline constexpr std::string_view kCopilotName = "GitHub Copilot";
inline constexpr std::string_view kCopilotToolMatcher = "bash|powershell|edit|create|apply_patch|str_replace_editor";

std::filesystem::path copilot_hooks_path(const std::filesystem::path& root);

// {type, matcher (when given), command, timeoutSec 2}.
OrderedJson copilot_hook_entry(std::string_view command, std::optional<std::string_view> matcher = std::nullopt);

// The file's value for a project and its recorder events; none when no recorder event (prompt,
// tool use, stop) is chosen or the project id cannot be embedded.
std::optional<OrderedJson> copilot_hooks_content(std::string_view project_id, const std::vector<std::string>& events);

// True when the file holds the session-start reader under `sessionStart`.
bool copilot_hooks_hold_session_reader(const std::filesystem::path& root);

// True only when the file exists, reads and is the developer's own (not when mixed).
bool copilot_hooks_file_is_foreign(const std::filesystem::path& root);

enum class HooksWrite : std::uint8_t { Unchanged, Written, Removed };

// The connect's write: the whole file, or its removal when no recorder event is chosen. A file
// that is not Kestrune's alone is refused with LeftUntouched and keeps its bytes.
IntegrationResult<HooksWrite> write_copilot_hooks(const ConnectContext& context, std::vector<std::string>& notes);

// The disconnect's refusal, checked before anything changes: the file mixes Kestrune's recorders
// with the developer's hooks, or holds recorders and is not valid JSON.
std::optional<IntegrationError> copilot_disconnect_check(const std::filesystem::path& root);

// Deletes the file (and `.github/hooks` when left empty) when it is Kestrune's; true when deleted.
IntegrationResult<bool> remove_copilot_hooks(const std::filesystem::path& root, std::vector<std::string>& notes);

}  // namespace kestrune::integrations::agents
