// Recognising Kestrune's recorder and envelope-reader hooks inside hook files that the agent, the
// user and Kestrune all write (read as plain JSON values: objects keyed once, keys in byte order).
//
// A command is Kestrune's when it mentions "kestrune-hook" (the marker comment of every hook
// command Kestrune writes), ".kestrune/hooks/" or ".kestrune\hooks\" (the envelope readers). A hook
// group is Kestrune's when the first entry of its `hooks` list carries such a command. Groups marked
// `"_kestrune": true` were emitted from the project's own hook definitions and are not recorders.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrune::integrations {

bool mentions_recorder(std::string_view command);

// An object whose `hooks` is a non-empty array whose first item's `command` mentions a recorder.
bool is_recorder_group(const nlohmann::json& group);

// Whether one entry of a group's `hooks` list is a recorder or reader command of Kestrune's.
bool is_recorder_entry(const nlohmann::json& entry);

// Takes Kestrune's entries out of one hook group (one not marked `"_kestrune": true`): true when
// one went. `first_at` gets the place of the first one. A group left with no entry was wholly
// Kestrune's; one that still holds entries holds commands the developer put beside Kestrune's.
bool take_recorder_entries(nlohmann::json& group, std::size_t* first_at = nullptr);

// In every event array of a hooks object: takes Kestrune's entries out of every group, removing
// the groups that held nothing else and keeping, in order, the groups that still hold the
// developer's commands. Arrays that become empty stay; members that are not arrays are left
// alone. True when something went.
bool remove_recorder_hooks(nlohmann::json& hooks);

// Whether some `command` text anywhere in `value` satisfies `predicate`, not looking inside
// objects marked `"_kestrune": true`.
bool any_hook_command(const nlohmann::json& value, const std::function<bool(std::string_view)>& predicate);

// One recorder or reader command as an agent's hook file holds it: the event it is filed under
// (the member of the outermost array on its way: "PostToolUse", "afterFileEdit", …) and the
// `matcher` of the entry it belongs to.
struct RecorderEntry {
    std::string event;
    std::optional<std::string> matcher;
    std::string command;
    bool operator==(const RecorderEntry&) const = default;
};

// Every recorder or reader command of a hook file value (events in byte order of their names,
// entries in array order), not looking inside objects marked `"_kestrune": true`; commands outside
// any event array are not hooks and are left out.
std::vector<RecorderEntry> recorder_entries(const nlohmann::json& value);

// Takes Kestrune's content out of a hooks file value (such as .codex/hooks.json): the older
// top-level `_kestrune_managed` marker and the recorder groups under `hooks`. True when changed.
bool strip_hooks_json_managed(nlohmann::json& value);

}  // namespace kestrune::integrations
