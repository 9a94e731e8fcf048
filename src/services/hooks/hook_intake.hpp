// The hook intake: what the hook routes do with the bodies agents' hook commands post. Admission
// (a readable envelope, a known project with a usable root, the agent's working folder inside it,
// the per-project rate limit), then the recording of a tool call or turn end, a prompt, a session
// start, or the answer whether a session is Copilot's.
//
// Agents wait on these calls, so the rules are: a refused call gets a bare answer and is not
// logged; an admitted call is always accepted, whatever its recording meets (failed steps are
// logged at DEBUG and skipped); the main database lock is held only around row work (admission
// reads through a connection of its own, or under the lock for two SELECTs when the database has
// no file; the rate limiter is asked after the read); file, git and text work happens before the
// lock, notifications after it. Any number of threads may call at once.
//
// A call whose rows the database does not take at all (its commit fails: a full disk) is answered
// as the rate limit answers the calls it refuses, and counted on its session as they are, so the
// record says where it has a hole; the first of a stretch of them is said at WARN with the reason
// (a full disk named with its folder and free room), and the first call stored after them says
// how many the stretch lost.
//
// The rows of a call are written through one group commit shared by all the intake's writes: the
// calls of many agents share a transaction and its sync to disk, and a call is answered only once
// the batch holding its rows is committed, so an answered call survives a kill or a power loss.
//
// A tool call whose write explains a change the watcher already stored (a late report) credits that
// change to the agent and tells the page: `entities-changed` with the kind "change_event".
#pragma once

#include <expected>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "services/hooks/project_root.hpp"
#include "services/hooks/tool_call_plan.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
class GroupCommit;
class RefusalStretch;
class SideReader;
}  // namespace kestrune::db
namespace kestrune::sync {
class EntityEvents;
}

namespace kestrune::services::hooks {

class CallStarts;
class HookAdmission;
class RepoLayouts;

// The span of a path-mention utterance: as many whole paths as fit the span limit, or the first
// path cut when it alone is too long.
std::string mention_span(const std::vector<std::string>& paths);

enum class HookAnswer {
    Accepted,        // 200 {}
    Malformed,       // 400, empty
    NotConfirmed,    // 404, empty: unknown project, lookup failure, poisoned lock, root or folder unusable
    CopilotSession,  // 200 {"agent":"copilot"}
};

class HookIntake {
public:
    // `db` may be null (no main database: every call is unconfirmed), `registry` and `events` too.
    HookIntake(std::shared_ptr<db::DbMutex> db, std::shared_ptr<RegistryConnection> registry,
               std::shared_ptr<HookAdmission> limiter, std::shared_ptr<sync::EntityEvents> events);

    // The admitted call, or the answer that refuses it. A call not `counted` is not asked of the
    // rate limiter (a call's start report, whose call is counted when it is reported done).
    std::expected<AdmittedHook, HookAnswer> admit(std::string_view body, bool counted = true);

    // A shell call about to begin (/hook/tool-start): its start, which the call's own report
    // (/hook/tool-use, same session and tool call id) takes as its duration.
    HookAnswer note_call_start(std::string_view body);
    // The three that store rows take `start_call`: the id the start's queue gave a call it answered
    // (empty for a call made now), stored in the very transaction of the call's rows, so that a start
    // after a kill between the two knows the call is stored and does not pass it on again.
    //
    // A tool call (/hook/tool-use), or with `turn_end` the end of the agent's turn (/hook/stop).
    HookAnswer record_tool_call(std::string_view body, bool turn_end, std::string_view start_call = {});
    // A developer's prompt (/hook/prompt): its approvals and path mentions.
    HookAnswer record_prompt(std::string_view body, std::string_view start_call = {});
    // A session start (/hook/session).
    HookAnswer register_session(std::string_view body, std::string_view start_call = {});
    // Whether the body's `session_id` names a Copilot session (/hook/session-agent); no admission.
    HookAnswer session_agent(std::string_view body);

private:
    struct ProjectSighting {
        bool known = false;
        std::optional<std::string> repo_path;  // its first repository connection's folder
    };
    Result<ProjectSighting> sight_project(const std::string& project_id);
    // Runs `work` (a call's rows) in the intake's group commit, with the start call's id beside it;
    // a call whose rows are not stored is counted on its session and said (once a stretch).
    Result<void> commit_call(const std::string& project_id, std::string_view session_id, std::string_view start_call,
                             const std::function<Result<void>(db::Connection&)>& work);
    void lost(const std::string& project_id, std::string_view session_id, const AppError& error);

    std::shared_ptr<db::DbMutex> db_;
    std::shared_ptr<RegistryConnection> registry_;
    std::shared_ptr<HookAdmission> limiter_;
    std::shared_ptr<sync::EntityEvents> events_;
    std::shared_ptr<db::GroupCommit> commits_;  // null with `db_`
    std::shared_ptr<db::SideReader> reader_;    // null: admission reads under the lock
    std::shared_ptr<RepoLayouts> layouts_;      // the projects' work trees, read once while unchanged
    std::shared_ptr<CallStarts> call_starts_;
    std::shared_ptr<db::RefusalStretch> lost_in_stretch_;
};

// The entity kind the page refreshes its Changes panel on.
inline constexpr std::string_view kChangeEventEntity = "change_event";

}  // namespace kestrune::services::hooks
