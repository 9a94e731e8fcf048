// The paths an agent session's tool calls touched (`session_touch`), one row per path and call.
//
// Recording a touch also applies the 90-day retention of touches and of the idle sessions they
// leave, for that project only, in one savepoint ("session_touch_insert"). The caller holds the
// database lock for each call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct NewSessionTouch {
    std::string_view session_id;
    std::string_view project_id;
    std::string_view path;  // as the caller gives it
    std::string_view tool;  // the agent's tool name, as reported
    std::string_view ts;    // RFC 3339, stored canonical
};

// The new touch's id. Refuses a `ts` that is not RFC 3339, a session that is not stored
// ("unknown agent session <id>") and one of another project ("agent session <id> belongs to
// project <p>, not <q>") before any write.
Result<std::string> insert_session_touch(Connection& connection, const NewSessionTouch& touch);

// Whether the session has a shell touch ("Bash" or "run_shell_command") of exactly this path
// at exactly this `ts` (compared as given: pass the canonical form that was stored).
Result<bool> shell_touch_exists(Connection& connection, std::string_view project_id, std::string_view session_id,
                                std::string_view path, std::string_view ts);
// Its statement, whose plan the schema's tests hold to an index seek.
extern const std::string_view kShellTouchLookup;

struct SessionTouch {
    std::string id;
    std::string path;
    std::string tool;
    std::string ts;
    bool operator==(const SessionTouch&) const = default;
};

// The session's touches in the project, newest first, at most `limit`.
Result<std::vector<SessionTouch>> session_touches(Connection& connection, std::string_view project_id,
                                                  std::string_view session_id, std::int64_t limit);

}  // namespace kestrune::db::queries
