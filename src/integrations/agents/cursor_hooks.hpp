// Kestrune's recorders in Cursor's project hooks file `.cursor/hooks.json`: writing them, taking
// them out, and the check that lets a disconnect refuse before it changes any file.
//
// The file is a plain JSON value: every write puts each object's keys in byte order, indents by two
// spaces and ends without a line feed, so the user's members stay but are re-sorted. An entry is
// Kestrune's when its `command` mentions "kestrune-hook" (every recorder command starts with that
// marker comment); there is no separate marker member. `version` is set to 1 when absent and never
// removed on its own. Install and removal are idempotent.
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

// Removes every recorder entry from the event arrays of a `hooks` object, then every event whose
// array is empty. True when an entry was removed (dropping an empty array alone does not count).
bool strip_cursor_recorders(nlohmann::json& hooks);

// Writes one recorder entry per Cursor event whose canonical event the context asks for, after the
// user's own entries. The path written; none when there was nothing to install (any earlier
// recorders are then removed instead). Every check comes before the single write.
IntegrationResult<std::optional<std::filesystem::path>> install_cursor_recorders(const ConnectContext& context,
                                                                                std::vector<std::string>& warnings);

// Takes Kestrune's entries out; deletes the file when nothing but `version` and an empty `hooks`
// is left. True when the file was rewritten or deleted. An unreadable or malformed file is left
// alone with a warning.
IntegrationResult<bool> remove_cursor_recorders(const std::filesystem::path& root, std::vector<std::string>& warnings);

// The refusal a disconnect must give before touching anything: a file that is not valid JSON but
// names a recorder, or a recorder standing where Kestrune never writes one. None when it may go on.
std::optional<IntegrationError> check_cursor_hooks_removable(const std::filesystem::path& root);

}  // namespace kestrune::integrations::agents
