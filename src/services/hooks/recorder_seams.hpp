// The points where the hook recorder hands work to the features beside it: the shell command risk
// scan, the utterance scans with their redaction, path mentions, ticket-less risk notices, hook
// triggers and risk notes, work intents, late receipts and desktop notifications.
//
// Any thread; the entries taking a connection run under the caller's database lock and must stay
// short.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/queries/utterances.hpp"
#include "services/hooks/agent_paths.hpp"
#include "services/risk/alert_notifier.hpp"
#include "services/risk/dismissal.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::hooks {

using Notification = risk::Notification;

// A span found in an agent's text, redacted and cut to the utterance limit.
struct ScannedSpan {
    db::queries::UtteranceClass utterance_class = db::queries::UtteranceClass::RiskAction;
    std::string span;
    bool span_cut = false;
};

// A risk action the scan let go, with why; stored as a risk note.
struct RiskyUnit {
    risk::RiskNoteReason reason = risk::RiskNoteReason::NotHead;
    std::string span;  // redacted
};

struct CommandRiskScan {
    std::vector<RiskyUnit> units;           // dismissed risk actions
    std::vector<ScannedSpan> risk_actions;  // class risk_action
};

struct TestFileFinding;

// Redaction of an agent's text before it is stored (credentials, then secrets).
std::string redact_utterance(std::string_view text);

// The dismissed risk actions of a shell command and its risk-action utterances; recursive deletes
// inside the project's root are let go.
CommandRiskScan scan_command_risk(std::string_view command, const ProjectRootPaths& roots);

// How many segments of a command (split at newlines, ';', '&', '|' outside quotes) are not
// blank.
std::size_t nonblank_command_segments(std::string_view command);

// Scope admissions and risk actions of an agent's free text, sentence by sentence; spans redacted.
std::vector<ScannedSpan> scan_hook_utterances(std::string_view text);

// Which of the known paths a text mentions, each once, in list order.
std::vector<std::string> find_path_mentions(std::string_view text, const std::vector<std::string>& known_paths);

// The paths a shell command deletes, in order.
std::vector<std::string> deleted_paths_in_command(std::string_view command);
// Whether it rewrites files through git (`git rm`, `git mv`, `git checkout --`, `git stash`, ...).
bool rewrites_with_git(std::string_view command);
// Whether it commits (`git commit`): the files it wrote just before are its own, not git's.
bool commits_with_git(std::string_view command);

// The ticket of the session's open work intent matching the event folder (any, without a folder).
Result<std::optional<std::string>> open_intent_ticket(db::Connection& connection, std::string_view project_id,
                                                      std::string_view session_id, std::string_view ts,
                                                      std::optional<std::string_view> folder);

// Records the notice rows of new ticket-less risk actions and gives the notifications to show;
// nothing when the project has notices turned off.
std::vector<Notification> ticketless_risk_notices(db::Connection& connection, std::string_view project_id,
                                                  const std::vector<std::string>& spans);

// Records the test findings as hook triggers and gives the notifications of the new ones to show.
std::vector<Notification> record_test_triggers(db::Connection& connection, std::string_view project_id,
                                               std::string_view session_id, std::optional<std::string_view> ticket,
                                               std::string_view ts, const std::vector<TestFileFinding>& findings);

// Stores one dismissed risk action as a risk note.
void record_risk_scan_note(db::Connection& connection, std::string_view project_id, std::string_view session_id,
                           std::optional<std::string_view> ticket, std::string_view ts, const RiskyUnit& unit);

// Asks for the ticket's receipt to be rebuilt when it is in review or done (queued, not waited for).
void queue_late_receipt(db::Connection& connection, std::string_view project_id, std::string_view ticket_id,
                        std::string_view evidence);

}  // namespace kestrune::services::hooks
