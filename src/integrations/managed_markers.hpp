// The marks that tell Kestrune's entries from the user's in files they share, so that a connect
// updates only Kestrune's entries and a disconnect removes only them. Marks are compared exactly,
// letter case included.
//
//   "X-Kestrune-Managed": "1"   a header of the MCP server entry named `kestrune`; an entry of that
//                               name without it is the user's own and is never taken over
//   "_kestrune_managed"         the `.mcp.json` marker object (and older hook-file markers)
//   "_kestrune": true           a hook group emitted from the project's own hook definitions
//   "_kestrune": "system"       a Gemini CLI hook group of Kestrune's recorders
//   node -e "/*kestrune-hook*/  the start of every recorder command
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "integrations/ordered_json.hpp"

namespace kestrune::integrations {

inline constexpr std::string_view kManagedHeader = "X-Kestrune-Managed";
inline constexpr std::string_view kManagedMarkerKey = "_kestrune_managed";
inline constexpr std::string_view kEmittedHookKey = "_kestrune";
inline constexpr std::string_view kRecorderCommandStart = "node -e \"/*kestrune-hook*/";

// The server entry is an object whose last `headers` member is an object whose last
// `X-Kestrune-Managed` member is the string "1" (the number 1, "true" or another letter case do
// not count). The last occurrence of a repeated name decides, as readers that keep the last do.
bool has_managed_marker(const OrderedJson& server_entry);

// The configuration's last `mcpServers` member's last `kestrune` entry has the marker.
bool kestrune_server_is_managed(const OrderedJson& configuration);

// In a settings value's `hooks` object: removes `_kestrune_managed`, the recorder groups, and the
// groups marked `"_kestrune": true`. True when anything was removed.
bool strip_settings_managed_hooks(nlohmann::json& settings);

// Removes `_kestrune_managed` from the root, `kestrune` and `_kestrune_managed` from `mcpServers`,
// then the managed hooks. True when anything was removed.
bool strip_settings_kestrune_server(nlohmann::json& settings);

// What the text of `.github/hooks/kestrune.json` is: Kestrune's own (recorders only), the user's
// (with the reason Kestrune keeps its hands off), or Kestrune's recorders beside the user's additions.
struct HooksFileVerdict {
    enum class Kind : std::uint8_t { Own, Foreign, Mixed };
    Kind kind = Kind::Own;
    std::string reason;  // Foreign only
};
HooksFileVerdict foreign_hooks_file_reason(std::string_view text);

}  // namespace kestrune::integrations
