// The work intents of an agent session that were open at a moment and name a ticket: what binds a
// hook event without its own ticket. Read-only; the caller holds the lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct OpenIntent {
    std::string task_id;
    std::optional<std::string> cwd;  // where the agent declared it
};

// Declared at or before `ts` and not closed by then, newest first.
Result<std::vector<OpenIntent>> list_work_intents_open_at(Connection& connection, std::string_view project_id,
                                                          std::string_view session_id, std::string_view ts);

}  // namespace kestrune::db::queries
