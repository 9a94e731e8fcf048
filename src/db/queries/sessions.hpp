// The agent sessions the hook intake has seen (`agent_session`): one row per session id an
// agent's hooks report, with its project, agent label, first and last sighting, its last message
// excerpt and working folder.
//
// A session belongs to the project of its first upsert for good; its label only ever changes from
// "claude" to "copilot" (a Claude Code copy of a Copilot session), never back; `last_seen` only
// moves forward. The caller holds the database lock for each call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// Longest excerpt and folder text a session row takes, in bytes.
inline constexpr std::size_t kSessionTextLimit = 4000;

struct AgentSession {
    std::string id;
    std::string project_id;
    std::string agent;
    std::string first_seen;
    std::string last_seen;
    std::optional<std::string> last_message_excerpt;
    std::optional<std::string> cwd;
    bool operator==(const AgentSession&) const = default;
};

struct SessionSighting {
    std::string_view id;
    std::string_view project_id;
    std::string_view agent;
    std::string_view last_seen;  // RFC 3339, any offset
    std::optional<std::string_view> last_message_excerpt;  // absent keeps the stored one
    std::optional<std::string_view> cwd;                   // absent keeps the stored one
};

// Inserts or refreshes the session. Refuses, writing nothing: an excerpt or folder over
// kSessionTextLimit bytes ("agent_session.last_message_excerpt is N bytes; the limit is 4000"),
// a `last_seen` that is not RFC 3339, and an id stored under another project ("agent session <id>
// belongs to another project", kind Conflict). A relabel from claude to copilot is logged at INFO.
Result<void> upsert_agent_session(Connection& connection, const SessionSighting& sighting);

// Rows of other tables name a stored session of their own project: "unknown agent session <id>"
// (kind NotFound) or "agent session <id> belongs to project <p>, not <q>" (kind Conflict).
Result<void> check_session_project(Connection& connection, std::string_view session_id, std::string_view project_id);

Result<std::optional<AgentSession>> get_agent_session(Connection& connection, std::string_view id);

// A session as the activity view lists it: the row and the ticket its latest ticketed write or
// utterance named (none when it never worked on one).
struct ListedSession {
    AgentSession session;
    std::optional<std::string> ticket;
    bool operator==(const ListedSession&) const = default;
};

// The project's sessions, latest sighting first (ties by id), at most `limit`.
Result<std::vector<ListedSession>> list_project_sessions(Connection& connection, std::string_view project_id,
                                                        std::int64_t limit);

// (agent, latest last_seen) per agent label of the project, newest first, ties by label.
Result<std::vector<std::pair<std::string, std::string>>> agent_last_seen(Connection& connection,
                                                                         std::string_view project_id);

// Deletes the project's sessions last seen before `cutoff` (RFC 3339) that have no touch left;
// the number deleted.
Result<std::int64_t> prune_idle_agent_sessions(Connection& connection, std::string_view project_id,
                                               std::string_view cutoff);

}  // namespace kestrune::db::queries
