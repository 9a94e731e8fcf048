/*
 * Recognises Kestrune's entries in parsed JSON and takes them out. The checks that only read work
 * on OrderedJson, where a repeated name is still visible and the last one decides, while the two
 * strip functions edit an nlohmann::json value in place and report whether it changed.
 * strip_settings_kestrune_server ends by running strip_settings_managed_hooks on the same value.
 * foreign_hooks_file_reason parses its text itself and sorts it by the recorder entries it finds.
 */
#include "integrations/managed_markers.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "integrations/recorder_detection.hpp"
#include "integrations/strict_json.hpp"

namespace kestrune::integrations {
namespace {

constexpr std::string_view kNotJsonReason =
    "it is not valid JSON, so Kestrune cannot tell whether it wrote it and did not overwrite it; Kestrune keeps its "
    "recorders in a file of this name, so move your hooks to another file in .github/hooks";
constexpr std::string_view kNoRecorderReason =
    "none of its hooks is a Kestrune recorder, so it is your own file and Kestrune did not overwrite it; Kestrune "
    "keeps its recorders in a file of this name, so move your hooks to another file in .github/hooks";

// The members a recorder entry of the Copilot hooks file has when Kestrune wrote it.
constexpr std::array<std::string_view, 4> kRecorderMembers = {"type", "matcher", "command", "timeoutSec"};

// Picks the last occurrence first and checks its type afterwards: when that one is not an object
// the result is null, even if an earlier member of the same name was an object.
const OrderedJson* last_object_member(const OrderedJson& value, std::string_view key) {
    const auto* entries = value.as_object();
    if (!entries) return nullptr;
    const OrderedJson* member = object_get_last(*entries, key);
    return member && member->as_object() ? member : nullptr;
}

bool is_recorder_entry(const OrderedJson& item) {
    const auto* entries = item.as_object();
    if (!entries) return false;
    const OrderedJson* command = object_get_last(*entries, "command");
    return command && command->as_string() && command->as_string()->starts_with(kRecorderCommandStart);
}

// A recorder with nothing added to it. An entry with `type`, `command` and `cwd` can be a recorder
// but is not pure, since `cwd` is not in the list. is_recorder_entry must come first: it proves
// the item is an object before `as_object()` is dereferenced.
bool is_pure_recorder(const OrderedJson& item) {
    return is_recorder_entry(item) && std::all_of(item.as_object()->begin(), item.as_object()->end(), [](const auto& entry) {
               return std::find(kRecorderMembers.begin(), kRecorderMembers.end(), entry.key) != kRecorderMembers.end();
           });
}

}  // namespace

bool has_managed_marker(const OrderedJson& server_entry) {
    const OrderedJson* headers = last_object_member(server_entry, "headers");
    if (!headers) return false;
    const OrderedJson* marker = object_get_last(*headers->as_object(), kManagedHeader);
    return marker && marker->as_string() && *marker->as_string() == "1";
}

bool kestrune_server_is_managed(const OrderedJson& configuration) {
    const OrderedJson* servers = last_object_member(configuration, "mcpServers");
    if (!servers) return false;
    const OrderedJson* entry = object_get_last(*servers->as_object(), "kestrune");
    return entry && has_managed_marker(*entry);
}

bool strip_settings_managed_hooks(nlohmann::json& settings) {
    if (!settings.is_object()) return false;
    auto hooks = settings.find("hooks");
    if (hooks == settings.end() || !hooks->is_object()) return false;
    bool changed = hooks->erase(std::string(kManagedMarkerKey)) > 0;
    // The call stands left of `||` so that it runs even when `changed` is already true.
    changed = remove_recorder_hooks(*hooks) || changed;
    // The loop changes only the arrays' contents and erases no event key, so iterating over
    // `items()` stays valid.
    for (auto& [event, groups] : hooks->items()) {
        if (!groups.is_array()) continue;
        auto& items = groups.get_ref<nlohmann::json::array_t&>();
        const std::size_t before = items.size();
        std::erase_if(items, [](const nlohmann::json& group) {
            if (!group.is_object()) return false;
            auto marker = group.find(std::string(kEmittedHookKey));
            // The type is tested before `get<bool>()`, which throws on anything but a boolean. A
            // group marked with the string "system" is therefore not matched here.
            return marker != group.end() && marker->is_boolean() && marker->get<bool>();
        });
        changed = changed || items.size() != before;
    }
    return changed;
}

bool strip_settings_kestrune_server(nlohmann::json& settings) {
    if (!settings.is_object()) return false;
    bool changed = settings.erase(std::string(kManagedMarkerKey)) > 0;
    if (auto servers = settings.find("mcpServers"); servers != settings.end() && servers->is_object()) {
        changed = servers->erase("kestrune") > 0 || changed;
        changed = servers->erase(std::string(kManagedMarkerKey)) > 0 || changed;
    }
    // The hooks are stripped first and `changed` is read second; the other way round, a removed
    // server entry would leave the hooks in place.
    return strip_settings_managed_hooks(settings) || changed;
}

HooksFileVerdict foreign_hooks_file_reason(std::string_view text) {
    using Kind = HooksFileVerdict::Kind;
    auto value = parse_ordered_json(text);
    if (!value) return {Kind::Foreign, std::string(kNotJsonReason)};
    // The two flags decide the verdict together: no recorder gives Foreign whatever else is there,
    // a recorder alone gives Own, and a recorder beside something else gives Mixed.
    bool found_recorder = false;
    bool something_else = false;
    if (const auto* root = value->as_object()) {
        for (const auto& member : *root) {
            if (member.key != "hooks" && member.key != "version") something_else = true;
            if (member.key != "hooks" || !member.value.as_object()) continue;
            // Every occurrence of a repeated `hooks` is looked at: what any of them holds counts.
            for (const auto& event : *member.value.as_object()) {
                const auto* items = event.value.as_array();
                if (!items) continue;
                for (const OrderedJson& item : *items) {
                    found_recorder = found_recorder || is_recorder_entry(item);
                    // A recorder the user has extended with another member sets both flags, so the
                    // file comes out as Mixed, just as it does when a hook of the user's stands
                    // next to a plain recorder.
                    something_else = something_else || !is_pure_recorder(item);
                }
            }
        }
    }
    if (!found_recorder) return {Kind::Foreign, std::string(kNoRecorderReason)};
    return {something_else ? Kind::Mixed : Kind::Own, {}};
}

}  // namespace kestrune::integrations
