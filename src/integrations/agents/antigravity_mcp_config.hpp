// Antigravity's `.agents/mcp_config.json`: Kestrune's `kestrune` server under `mcpServers`, with
// the project's token. The file is the developer's too, so it is edited as strict JSON with its
// layout kept, a server Kestrune did not write (no X-Kestrune-Managed marker) is never touched, and
// a repeated key stops an edit instead of being merged away.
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

inline constexpr std::string_view kAntigravityName = "Antigravity";
inline constexpr std::string_view kAntigravityMcpConfigFile = ".agents/mcp_config.json";

std::filesystem::path antigravity_mcp_config_path(const std::filesystem::path& root);

// {serverUrl, headers {Authorization, X-Kestrune-Managed "1"}}.
OrderedJson new_mcp_config_entry(const ConnectContext& context);

// Whether a member of Kestrune's entry survives a refresh: anything but a transport choice.
bool is_kept_mcp_config_field(std::string_view name);

// The first repeated key inside Kestrune's entry (serverUrl, headers, Authorization,
// X-Kestrune-Managed); none otherwise.
std::optional<std::string> repeated_mcp_config_entry_key(const OrderedJson& entry);

// Points Kestrune's own entry at the current address and token, keeping the developer's members.
void refresh_mcp_config_entry(OrderedJson& entry, const ConnectContext& context);

// Puts Kestrune's server into the root (edited in place); a Serialize refusal leaves it unchanged.
IntegrationResult<void> upsert_mcp_config_entry(OrderedJson& root, const ConnectContext& context);

// The disconnect's refusals, checked before anything changes.
IntegrationError mcp_config_not_strict_error(const StrictJsonError& strictness);
std::optional<IntegrationError> mcp_config_duplicate_key_error(const OrderedJson& root);
std::optional<IntegrationError> mcp_config_disconnect_check(const std::filesystem::path& root);

enum class McpConfigRemoval : std::uint8_t { NothingToRemove, Removed, ForeignLeft, LeftWithNote };

// Takes Kestrune's server out, and what the connects noted they added (added_members.hpp): an empty
// `mcpServers` of the developer's stays, and the file goes only when Kestrune made it. Notes go to
// `notes`.
IntegrationResult<McpConfigRemoval> remove_mcp_config_entry(const std::filesystem::path& root,
                                                            std::vector<std::string>& notes);

}  // namespace kestrune::integrations::agents
