#include "integrations/recorder/recorder_ownership.hpp"

#include <algorithm>

#include "integrations/recorder/node_command.hpp"

namespace kestrune::integrations::recorder {

namespace {

void collect(const OrderedJson& value, std::vector<std::string>& out) {
    if (const auto* items = value.as_array()) {
        for (const auto& item : *items) collect(item, out);
    } else if (const auto* entries = value.as_object()) {
        for (const auto& entry : *entries) {
            if (entry.key == "command" && entry.value.as_string()) {
                out.push_back(*entry.value.as_string());
            } else {
                collect(entry.value, out);
            }
        }
    }
}

bool is_hook_entry(const OrderedJson& value);

bool is_entry_list(const OrderedJson* value) {
    const auto* items = value ? value->as_array() : nullptr;
    return items && !items->empty() && std::all_of(items->begin(), items->end(), is_hook_entry);
}

// An object with a text `command` (its last one), or without any `command` and with a `hooks`
// list (its last one) of hook entries.
bool is_hook_entry(const OrderedJson& value) {
    const auto* entries = value.as_object();
    if (!entries) return false;
    if (const OrderedJson* command = object_get_last(*entries, "command")) return command->as_string() != nullptr;
    return is_entry_list(object_get_last(*entries, "hooks"));
}

}  // namespace

std::vector<std::string> collect_hook_commands(const OrderedJson& value) {
    std::vector<std::string> out;
    collect(value, out);
    return out;
}

RecorderOwnership recorder_ownership(const OrderedJson& definition) {
    const std::vector<std::string> commands = collect_hook_commands(definition);
    const std::string prefix = "node -e \"" + std::string(kHookMarker);
    const auto ours = std::count_if(commands.begin(), commands.end(),
                                    [&](const std::string& command) { return command.starts_with(prefix); });
    if (ours == 0) return RecorderOwnership::Foreign;
    if (static_cast<std::size_t>(ours) < commands.size()) return RecorderOwnership::Mixed;
    const auto* entries = definition.as_object();
    if (!entries) return RecorderOwnership::Mixed;
    for (const auto& entry : *entries) {
        if (entry.key != "enabled" && !is_entry_list(&entry.value)) return RecorderOwnership::Mixed;
    }
    return RecorderOwnership::Owned;
}

}  // namespace kestrune::integrations::recorder
