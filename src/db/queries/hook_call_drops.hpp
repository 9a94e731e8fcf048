// The hook calls the intake refused at its rate limit (`hook_call_drop`), counted per project and
// agent session, and the counts where the record is read. The caller holds the database lock for
// each call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct HookCallDrops {
    std::string project_id;
    std::string session_id;  // empty: calls that named no session
    std::int64_t dropped = 0;
    bool operator==(const HookCallDrops&) const = default;
};

// Adds `dropped` (> 0) to the session's count and stamps `at` (RFC 3339).
Result<void> add_hook_call_drops(Connection& connection, const HookCallDrops& drops, std::string_view at);

// The session's count in its project; 0 when none was refused.
Result<std::int64_t> session_hook_call_drops(Connection& connection, std::string_view project_id,
                                             std::string_view session_id);

// (session, count) for each of `session_ids` of the project that had calls refused, in the order given.
Result<std::vector<std::pair<std::string, std::int64_t>>> sessions_hook_call_drops(
    Connection& connection, std::string_view project_id, const std::vector<std::string>& session_ids);

}  // namespace kestrune::db::queries
