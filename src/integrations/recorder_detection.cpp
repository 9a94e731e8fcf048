/*
 * Finds and removes hook commands in parsed JSON by looking for known substrings in the command
 * text. The searches recurse through objects and arrays at any depth, while the removal functions
 * expect the fixed shape of event arrays whose groups hold a `hooks` list. mentions_recorder
 * decides whose a command is, except in any_hook_command, where the caller's predicate does.
 * Removal edits the value in place, and the returned bool tells the caller whether anything
 * changed.
 */
#include "integrations/recorder_detection.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace kestrune::integrations {
namespace {

constexpr std::string_view kOldMarker = "_kestrune_managed";

// Only a boolean true counts: a missing marker, false, or a value such as 1 or "true" leaves the
// object open to search and removal. The type test comes first because get<bool> throws on any
// other type.
bool emitted_for_user(const nlohmann::json& object) {
    auto marker = object.find("_kestrune");
    return marker != object.end() && marker->is_boolean() && marker->get<bool>();
}

// The commands inside one entry of an event array, the entry's own matcher beside each.
void collect_entry(const nlohmann::json& value, const std::string& event, const std::optional<std::string>& matcher,
                   std::vector<RecorderEntry>& out) {
    if (value.is_array()) {
        for (const auto& item : value) collect_entry(item, event, matcher, out);
        return;
    }
    if (!value.is_object() || emitted_for_user(value)) return;
    for (const auto& [key, member] : value.items()) {
        // A `command` that is not a string is walked like any other member, so commands nested
        // below it are still found.
        if (key == "command" && member.is_string()) {
            const auto& command = member.get_ref<const std::string&>();
            if (mentions_recorder(command)) out.push_back({event, matcher, command});
        } else {
            // Event and matcher travel down unchanged. In
            // {"matcher":"Bash","hooks":[{"command":"..."}]} the inner object has no matcher of
            // its own, yet its command is recorded with "Bash".
            collect_entry(member, event, matcher, out);
        }
    }
}

// Down to the first arrays: their member names are the events.
void collect_events(const nlohmann::json& value, std::vector<RecorderEntry>& out) {
    if (!value.is_object() || emitted_for_user(value)) return;
    for (const auto& [key, member] : value.items()) {
        // For {"hooks":{"PostToolUse":[...]}} the object under "hooks" is entered and
        // "PostToolUse" becomes the event. Scalars take this branch too and end at the object test
        // of the next call.
        if (!member.is_array()) {
            collect_events(member, out);
            continue;
        }
        for (const auto& entry : member) {
            // Declared inside the loop so that one entry's matcher cannot carry over to the next.
            // A matcher that is not a string counts as none.
            std::optional<std::string> matcher;
            if (entry.is_object()) {
                auto found = entry.find("matcher");
                if (found != entry.end() && found->is_string()) matcher = found->get<std::string>();
            }
            collect_entry(entry, key, matcher, out);
        }
    }
}

}  // namespace

std::vector<RecorderEntry> recorder_entries(const nlohmann::json& value) {
    std::vector<RecorderEntry> out;
    collect_events(value, out);
    return out;
}

bool mentions_recorder(std::string_view command) {
    return command.find("kestrune-hook") != std::string_view::npos ||
           command.find(".kestrune/hooks/") != std::string_view::npos ||
           command.find(".kestrune\\hooks\\") != std::string_view::npos;
}

bool is_recorder_group(const nlohmann::json& group) {
    if (!group.is_object()) return false;
    auto hooks = group.find("hooks");
    // The empty test has to precede front(), which is undefined on an empty array. Only the first
    // entry decides here, whereas take_recorder_entries looks at the whole list.
    if (hooks == group.end() || !hooks->is_array() || hooks->empty()) return false;
    const nlohmann::json& first = hooks->front();
    if (!first.is_object()) return false;
    auto command = first.find("command");
    return command != first.end() && command->is_string() && mentions_recorder(command->get_ref<const std::string&>());
}

bool is_recorder_entry(const nlohmann::json& entry) {
    if (!entry.is_object()) return false;
    auto command = entry.find("command");
    return command != entry.end() && command->is_string() && mentions_recorder(command->get_ref<const std::string&>());
}

bool take_recorder_entries(nlohmann::json& group, std::size_t* first_at) {
    if (!group.is_object() || emitted_for_user(group)) return false;
    auto hooks = group.find("hooks");
    if (hooks == group.end() || !hooks->is_array()) return false;
    auto& entries = hooks->get_ref<nlohmann::json::array_t&>();
    const auto ours = [](const nlohmann::json& entry) { return is_recorder_entry(entry); };
    const auto first = std::find_if(entries.begin(), entries.end(), ours);
    if (first == entries.end()) return false;
    // Measured before the erase, so it is an index into the original list: for [theirs, ours,
    // theirs, ours] it is 1, and two entries remain. When the function returns false, `first_at`
    // is left unwritten.
    if (first_at) *first_at = static_cast<std::size_t>(first - entries.begin());
    std::erase_if(entries, ours);
    return true;
}

bool remove_recorder_hooks(nlohmann::json& hooks) {
    if (!hooks.is_object()) return false;
    bool removed = false;
    for (auto& [event, groups] : hooks.items()) {
        if (!groups.is_array()) continue;
        auto& items = groups.get_ref<nlohmann::json::array_t&>();
        for (auto group = items.begin(); group != items.end();) {
            // A true result guarantees that this group has a `hooks` array, so the lookup by key
            // below inserts nothing. A group whose list was empty from the start yields false and
            // stays.
            if (!take_recorder_entries(*group)) {
                ++group;
                continue;
            }
            removed = true;
            // A group that held Kestrune's entries alone goes; the developer's commands keep theirs.
            group = (*group)["hooks"].empty() ? items.erase(group) : std::next(group);
        }
    }
    return removed;
}

bool any_hook_command(const nlohmann::json& value, const std::function<bool(std::string_view)>& predicate) {
    if (value.is_array()) {
        return std::any_of(value.begin(), value.end(), [&](const nlohmann::json& item) { return any_hook_command(item, predicate); });
    }
    if (!value.is_object() || emitted_for_user(value)) return false;
    for (const auto& [key, member] : value.items()) {
        if (key == "command" && member.is_string() && predicate(member.get_ref<const std::string&>())) return true;
        // A string command that failed the predicate also comes through here and returns false at
        // once, being neither array nor object.
        if (any_hook_command(member, predicate)) return true;
    }
    return false;
}

bool strip_hooks_json_managed(nlohmann::json& value) {
    if (!value.is_object()) return false;
    const bool marker_removed = value.erase(std::string(kOldMarker)) > 0;
    auto hooks = value.find("hooks");
    // Computed in its own statement: inside the `||` of the return, a removed marker would
    // short-circuit and leave the recorder groups in place.
    const bool hooks_changed = hooks != value.end() && hooks->is_object() && remove_recorder_hooks(*hooks);
    return marker_removed || hooks_changed;
}

}  // namespace kestrune::integrations
