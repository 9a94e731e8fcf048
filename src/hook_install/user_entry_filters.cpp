#include "hook_install/user_entry_filters.hpp"

#include <nlohmann/json.hpp>

namespace kestrune::hook_install {

bool has_kestrune_tag(const nlohmann::json& entry) {
    if (!entry.is_object()) return false;
    const auto tag = entry.find("_kestrune");
    return tag != entry.end() && tag->is_boolean() && tag->get<bool>();
}

}  // namespace kestrune::hook_install
