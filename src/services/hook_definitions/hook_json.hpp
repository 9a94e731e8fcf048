// The JSON form of a hook definition, as the API answers it and spec snapshots carry it: a compact
// object of the thirteen members in this order: id, project_id, name, trigger_event, tool_filter
// (null when none), action, drift_threshold, fail_mode, priority (an integer), active and
// system_origin (booleans), install_targets (an array of strings), created_at.
#pragma once

#include <string>
#include <vector>

#include "db/queries/hooks.hpp"

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::services::hook_definitions {

using db::queries::Hook;

void write_hook_json(util::json::Writer& writer, const Hook& hook);
std::string hook_json(const Hook& hook);
// "[", the hooks separated by ",", "]".
std::string hooks_json(const std::vector<Hook>& hooks);

}  // namespace kestrune::services::hook_definitions
