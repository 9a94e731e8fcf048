// What the agent sessions of a project did, for the activity view: the sessions with their
// tickets, one session's touches, writes, utterances (each risk action marked with the reason it
// was dismissed, when it was) and triggers, and the project's recently dismissed risks. Read-only;
// every list is newest first and bounded so a busy project answers quickly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/hook_triggers.hpp"
#include "db/queries/risk_notes.hpp"
#include "db/queries/sessions.hpp"
#include "db/queries/touches.hpp"
#include "db/queries/utterances.hpp"
#include "db/queries/write_ledger.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::activity {

// Longest list of each kind one answer carries.
inline constexpr std::int64_t kActivityListLimit = 200;

struct ActivityUtterance {
    db::queries::SessionUtterance utterance;
    // The reason a risk scan let this span pass, when one did at the same call.
    std::optional<std::string> dismissed_reason;
};

struct ActivityWrite {
    db::queries::WriteLedgerEntry entry;
    // A shell row: its command's redacted text, when one was kept (`command_cut`: cut short).
    std::optional<std::string> command;
    bool command_cut = false;
};

struct SessionActivity {
    db::queries::AgentSession session;
    std::vector<db::queries::SessionTouch> touches;
    std::vector<ActivityWrite> writes;
    std::vector<ActivityUtterance> utterances;
    std::vector<db::queries::HookTrigger> triggers;
    std::vector<db::queries::RiskScanNoteRow> dismissed_risks;
    // The session's hook calls the intake refused at its rate limit: holes in this record.
    std::int64_t dropped_hook_calls = 0;
};

// Fails with NotFound "project not found: <id>" for an unknown project.
Result<std::vector<db::queries::ListedSession>> project_sessions(const std::shared_ptr<db::DbMutex>& db,
                                                                 const char* holder, const std::string& project_id);

// Fails with NotFound "unknown agent session <id>".
Result<SessionActivity> session_activity(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                         const std::string& session_id);

// The project's dismissed risks, newest first; NotFound as `project_sessions`.
Result<std::vector<db::queries::RiskScanNoteRow>> recent_dismissed_risks(const std::shared_ptr<db::DbMutex>& db,
                                                                         const char* holder,
                                                                         const std::string& project_id);

}  // namespace kestrune::services::activity
