#include "hook_install/user_entry_filters.hpp"

#include <nlohmann/json.hpp>

#include "integrations/recorder_detection.hpp"

namespace kestrune::hook_install {

bool has_kestrune_tag(const nlohmann::json& entry) {
    if (!entry.is_object()) return false;
    const auto tag = entry.find("_kestrune");
    return tag != entry.end() && tag->is_boolean() && tag->get<bool>();
}

bool is_user_claude_group(const nlohmann::json& entry) {
    if (!entry.is_object()) return true;
    return !has_kestrune_tag(entry) && !integrations::is_recorder_group(entry);
}

bool is_user_gemini_entry(const nlohmann::json& entry) { return !has_kestrune_tag(entry); }

}  // namespace kestrune::hook_install
