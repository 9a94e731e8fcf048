// The work intents of agent sessions: reading them by task, session or id, the open ones of a
// session, and the supersede-and-insert step of a new declaration. Intents stay on this device:
// they are written straight into `work_intent`, never through the local-write road. Every call
// runs on a connection the caller holds under the main database lock.
//
// Times are stored in the canonical form (UTC, three fraction digits, "Z"), so stored times compare
// as text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct WorkIntent {
    std::string id;
    std::string project_id;
    std::optional<std::string> task_id;
    std::optional<std::string> session_id;
    std::string intent_text;
    std::string source;  // declare_intent, set_active_ticket, status_change or pin
    std::string declared_at;
    std::optional<std::string> closed_at;
    std::optional<std::string> cwd;
};

struct NewWorkIntent {
    std::string_view project_id;
    std::string_view intent_text;
    std::string_view source;
    std::string_view declared_at;  // RFC 3339, any offset; stored canonical
    std::optional<std::string> task_id;
    std::optional<std::string> session_id;
    std::optional<std::string> cwd;
    // The task a session's intent takes when it names none and no intent it closes gives one
    // (a declaration passes the project's active ticket here).
    std::optional<std::string> task_when_none;
};

struct DeclaredIntent {
    std::string id;
    std::uint64_t superseded = 0;
};

// The key two working folders share when they lie in one repository work directory.
using FolderKey = std::function<std::string(std::string_view cwd)>;

inline constexpr std::size_t kWorkIntentTextMaxBytes = 4000;

// Oldest first (declared_at, then insertion order), of every project.
Result<std::vector<WorkIntent>> list_work_intents_for_task(Connection& connection, std::string_view task_id);
Result<std::vector<WorkIntent>> list_work_intents_for_session(Connection& connection, std::string_view session_id);
Result<std::optional<WorkIntent>> get_work_intent(Connection& connection, std::string_view id);
// The session's open intents in the project, newest first.
Result<std::vector<WorkIntent>> list_open_work_intents_of_session(Connection& connection, std::string_view project_id,
                                                                  std::string_view session_id);

// Stores `intent` (texts over 4000 bytes and a declared_at that is not RFC 3339 refused, Invalid)
// after closing the intents it supersedes, in the savepoint "work_intent_supersede": nothing of it
// stays on failure. With a session and a cwd, the session's open intents without a folder or with
// the same `folder_key` are closed; with a session and no cwd, all of them. A closed intent's
// closed_at is the new declared_at. A new intent without a task continues the task of the newest
// intent it closes (or, without a cwd, of the session's newest open intent), else `task_when_none`.
Result<DeclaredIntent> supersede_and_insert_work_intent(Connection& connection, NewWorkIntent intent,
                                                        const FolderKey& folder_key);

}  // namespace kestrune::db::queries
