/*
 * Answers the activity view's three reads from the main database, each under a single lock taken
 * through `locked` and held until the call returns. The two project reads first check that the
 * project exists, so an unknown id is an error and not an empty list. The session read loads the
 * session row, runs every list query and only then joins the results in memory: commands to writes
 * by ledger row id, and risk notes to utterances by time stamp. An error in any query fails the
 * whole answer.
 */
#include "services/activity/session_activity.hpp"

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include <unordered_map>

#include "db/queries/hook_call_drops.hpp"
#include "db/queries/ledger_commands.hpp"
#include "db/queries/projects.hpp"
#include "db/queries/write_ledger_reads.hpp"

namespace kestrune::services::activity {

namespace {

using db::queries::RiskScanNoteRow;
using db::queries::SessionUtterance;

// The returned guard owns the lock, so callers must keep it alive for as long as they use the
// connection. A null database answers Unavailable instead of being dereferenced.
Result<db::DbLockGuard> locked(const std::shared_ptr<db::DbMutex>& db, const char* holder) {
    if (!db) return fail(AppError::unavailable("the main database is not open"));
    return db::lock_db(*db, holder);
}

// A note and the risk-action utterance of the same call share the stamp; the note keeps the span
// as the scan cut it, so the utterance's (possibly shorter, redacted) span is matched by stamp
// alone when only one note carries it.
std::optional<std::string> dismissal_of(const SessionUtterance& utterance, const std::vector<RiskScanNoteRow>& notes) {
    // Other classes never get a reason, even when a note carries the same stamp.
    if (utterance.utterance_class != db::queries::UtteranceClass::RiskAction) return std::nullopt;
    const RiskScanNoteRow* same_stamp = nullptr;
    int stamped = 0;
    for (const auto& note : notes) {
        if (note.ts != utterance.ts) continue;
        // An exact span match wins at once, however many notes share the stamp.
        if (note.span == utterance.span) return note.reason;
        same_stamp = &note;
        ++stamped;
    }
    // With one note at the stamp, its reason is taken although the spans differ. With two, say for
    // spans "rm a" and "rm b", and an utterance whose span equals neither, `stamped` is 2 and no
    // reason is given, since either choice could be wrong.
    if (stamped == 1) return same_stamp->reason;
    return std::nullopt;
}

}  // namespace

Result<std::vector<db::queries::ListedSession>> project_sessions(const std::shared_ptr<db::DbMutex>& db,
                                                                 const char* holder, const std::string& project_id) {
    auto connection = locked(db, holder);
    if (!connection) return fail(std::move(connection.error()));
    if (auto project = db::queries::get_project_row(**connection, project_id); !project) {
        return fail(std::move(project.error()));
    }
    return db::queries::list_project_sessions(**connection, project_id, kActivityListLimit);
}

Result<SessionActivity> session_activity(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                         const std::string& session_id) {
    auto connection = locked(db, holder);
    if (!connection) return fail(std::move(connection.error()));
    db::Connection& conn = **connection;
    auto session = db::queries::get_agent_session(conn, session_id);
    if (!session) return fail(std::move(session.error()));
    if (!*session) return fail(AppError::not_found(fmt::format("unknown agent session {}", session_id)));

    SessionActivity activity{std::move(**session), {}, {}, {}, {}, {}, 0};
    // Refers into `activity`, so `activity.session` must stay in place while the queries below use
    // it.
    const std::string& project_id = activity.session.project_id;
    auto touches = db::queries::session_touches(conn, project_id, session_id, kActivityListLimit);
    if (!touches) return fail(std::move(touches.error()));
    auto writes = db::queries::session_write_ledger(conn, project_id, session_id, kActivityListLimit);
    if (!writes) return fail(std::move(writes.error()));
    auto commands = db::queries::session_ledger_commands(conn, project_id, session_id, kActivityListLimit);
    if (!commands) return fail(std::move(commands.error()));
    auto utterances = db::queries::session_utterances(conn, project_id, session_id, kActivityListLimit);
    if (!utterances) return fail(std::move(utterances.error()));
    auto triggers = db::queries::session_hook_triggers(conn, project_id, session_id, kActivityListLimit);
    if (!triggers) return fail(std::move(triggers.error()));
    auto notes = db::queries::recent_risk_scan_notes(conn, project_id, session_id, kActivityListLimit);
    if (!notes) return fail(std::move(notes.error()));
    auto dropped = db::queries::session_hook_call_drops(conn, project_id, session_id);
    if (!dropped) return fail(std::move(dropped.error()));

    activity.touches = std::move(*touches);
    // Holds pointers into `commands`, which must not grow or be destroyed before the writes are
    // joined. `emplace` keeps the first command if two name the same ledger row.
    std::unordered_map<std::string, db::queries::LedgerCommand*> command_of;
    for (auto& command : *commands) command_of.emplace(command.ledger_row_id, &command);
    for (auto& entry : *writes) {
        ActivityWrite write{std::move(entry), std::nullopt, false};
        // Looks the id up through `write.entry`, because `entry` has just been moved from. A write
        // without a command keeps the empty text and `false` set above.
        if (auto found = command_of.find(write.entry.id); found != command_of.end()) {
            write.command = std::move(found->second->command);
            write.command_cut = found->second->cut;
        }
        activity.writes.push_back(std::move(write));
    }
    for (auto& utterance : *utterances) {
        // Must run before the utterance is moved on the next line and before `notes` is moved into
        // the answer below, as it reads both.
        auto reason = dismissal_of(utterance, *notes);
        activity.utterances.push_back({std::move(utterance), std::move(reason)});
    }
    activity.triggers = std::move(*triggers);
    activity.dismissed_risks = std::move(*notes);
    activity.dropped_hook_calls = *dropped;
    return activity;
}

Result<std::vector<RiskScanNoteRow>> recent_dismissed_risks(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                                            const std::string& project_id) {
    auto connection = locked(db, holder);
    if (!connection) return fail(std::move(connection.error()));
    if (auto project = db::queries::get_project_row(**connection, project_id); !project) {
        return fail(std::move(project.error()));
    }
    // No session id is passed here, where `session_activity` passes its own to the same query.
    return db::queries::recent_risk_scan_notes(**connection, project_id, std::nullopt, kActivityListLimit);
}

}  // namespace kestrune::services::activity
