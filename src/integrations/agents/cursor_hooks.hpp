// Kestrune's recorders in Cursor's project hooks file `.cursor/hooks.json`: writing them, taking
// them out, and the check that lets a disconnect refuse before it changes any file.
//
// A strict JSON file is rewritten as a plain value: each object's keys in byte order, a two-space
// indent, the file's own line ending and no final one, so the user's members stay but are
// re-sorted. A file written with comments, trailing commas or a byte order mark is edited in place
// (agent_json_file.hpp); only one that is not JSON even so is moved aside, and comes back when a
// removal leaves nothing of the developer's. An entry is Kestrune's when its `command` mentions
// "kestrune-hook" (every recorder command starts with that marker comment); there is no separate
// marker member. `version` is set to 1 when absent and never removed on its own. Removal takes out
// the recorder entries and, of the members a connect put in (`version`, `hooks`, event arrays),
// those noted as Kestrune's that hold nothing (added_members.hpp); an event array of the
// developer's stays even empty, and the file goes only when a connect made it. Install and removal
// are idempotent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "integrations/agent_integration.hpp"

namespace kestrune::integrations::agents {

inline constexpr std::string_view kCursorHooksJson = ".cursor/hooks.json";

bool mentions_cursor_recorder(std::string_view command);

// Removes every recorder entry from the event arrays of a `hooks` object; the arrays stay. True
// when an entry was removed.
bool strip_cursor_recorders(nlohmann::json& hooks);

// Writes one recorder entry per Cursor event whose canonical event the context asks for, after the
// user's own entries. The path written; none when there was nothing to install (any earlier
// recorders are then removed instead). Every check comes before the single write.
IntegrationResult<std::optional<std::filesystem::path>> install_cursor_recorders(const ConnectContext& context,
                                                                                std::vector<std::string>& warnings);

// Takes Kestrune's entries out; true when the file was rewritten, deleted or put back. An
// unreadable or malformed file is left alone with a warning.
IntegrationResult<bool> remove_cursor_recorders(const std::filesystem::path& root, std::vector<std::string>& warnings);

// The refusal a disconnect must give before touching anything: a file that is not JSON even with
// comments but names a recorder, or a recorder standing where Kestrune never writes one. None when
// it may go on.
std::optional<IntegrationError> check_cursor_hooks_removable(const std::filesystem::path& root);

}  // namespace kestrune::integrations::agents
