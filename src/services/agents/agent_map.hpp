// The agent map of a project for an intent an agent states: the intent is at most 4000 bytes
// (refused before any database work), the project must exist, and the context pointers are then
// resolved, all under one hold of the main lock labelled "agent_map::get_agent_map".
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "services/context/context_pointers.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::agents {

inline constexpr std::size_t kMaxIntentBytes = 4000;

// Invalid "intent is over 4000 bytes"; NotFound "project not found: <id>"; Internal for a poisoned
// lock or a failed existence check; the resolution's own errors unchanged.
Result<context::AgentMap> build_agent_map(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id,
                                          std::string_view intent, bool include_hidden);

}  // namespace kestrune::services::agents
