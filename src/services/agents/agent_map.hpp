// The checks before an agent map is built for a project: the intent an agent states is at most
// 4000 bytes (refused before any database work), and the project exists (under the main lock
// labelled "agent_map::get_agent_map").
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::agents {

inline constexpr std::size_t kMaxIntentBytes = 4000;

// Invalid "intent is over 4000 bytes"; NotFound "project not found: <id>"; Internal for a poisoned
// lock or a database failure.
Result<void> check_agent_map_request(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id,
                                     std::string_view intent);

}  // namespace kestrune::services::agents
