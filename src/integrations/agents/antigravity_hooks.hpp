// Antigravity's `.agents/hooks.json`: a root object of named hooks, of which Kestrune owns exactly
// the one named `kestrune` (told apart from a developer's hook of that name by recorder_ownership).
// The developer's other hooks and the file's layout are kept through every edit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/agent_integration.hpp"
#include "integrations/ordered_json.hpp"
#include "integrations/strict_json.hpp"

namespace kestrune::integrations::agents {

inline constexpr std::string_view kAntigravityHooksFile = ".agents/hooks.json";

std::filesystem::path antigravity_hooks_path(const std::filesystem::path& root);

// {type "command", command, timeout 2}.
OrderedJson antigravity_hook_handler(std::string_view command);

// Kestrune's hook for a project and its events; none when neither tool use nor stop is recorded or
// the project id cannot be embedded in a command.
std::optional<OrderedJson> antigravity_hook(std::string_view project_id, const std::vector<std::string>& events);

// Carries the developer's `enabled` switch of the old hook over to the new one, at its old place.
OrderedJson keep_enabled_member(OrderedJson hook, const OrderedJson* old);

enum class HooksOutcome : std::uint8_t { Unchanged, Written, Removed };

// The connect's step: writes, refreshes or (without recorder events) removes Kestrune's hook.
IntegrationResult<HooksOutcome> write_antigravity_hooks(const ConnectContext& context, std::vector<std::string>& notes);

// True when Kestrune's hook starts its sessions with the digest reader.
bool antigravity_hooks_hold_session_reader(const std::filesystem::path& root);

// The disconnect's refusal, checked before anything changes.
std::optional<IntegrationError> check_antigravity_hooks_removable(const std::filesystem::path& root);

// Takes Kestrune's hook out; a file left empty is deleted only when Kestrune made it.
IntegrationResult<HooksOutcome> remove_antigravity_recorders(const std::filesystem::path& root,
                                                             std::vector<std::string>& notes);

}  // namespace kestrune::integrations::agents
