// The recording half of the recorder's road: one pass over the database under the caller's lock.
// Only rows are read and written here; every step that fails is logged and skipped, and what was
// stored before it stays stored (each insert brings its own savepoint).
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "db/queries/ledger_commands.hpp"
#include "db/queries/sessions.hpp"
#include "db/queries/touches.hpp"
#include "db/queries/utterances.hpp"
#include "db/queries/write_ledger.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "services/changes/late_reports.hpp"
#include "services/changes/shell_deletions.hpp"
#include "services/hooks/hook_utterances.hpp"
#include "services/hooks/session_labels.hpp"
#include "services/hooks/tool_call_plan.hpp"

namespace kestrune::services::hooks {

namespace {

using db::queries::UtteranceClass;
using db::queries::UtteranceSource;

constexpr std::string_view kRecorderTarget = "kestrune_lib::api::handlers::hook_recorder";
constexpr std::string_view kLedgerTarget = "kestrune_lib::api::handlers::hook_recorder::ledger";
constexpr std::string_view kUtterancesTarget = "kestrune_lib::api::handlers::hook_recorder::utterances";
constexpr std::string_view kNoticeTarget = "kestrune_lib::api::handlers::hook_recorder::notice";

void dropped(std::string_view target, std::string_view message, const AppError& error) {
    logging::debug(target, message, {{"error", error.to_string()}});
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

bool upsert_sessions(db::Connection& connection, const ToolCallPlan& plan) {
    db::queries::SessionSighting sighting{plan.session_id, plan.project_id, plan.agent, plan.ts, view(plan.excerpt),
                                          view(plan.session_folder)};
    if (auto upserted = db::queries::upsert_agent_session(connection, sighting); !upserted) {
        dropped(kRecorderTarget, "hook recorder: session upsert dropped", upserted.error());
        return false;
    }
    // A Copilot subagent reports its own id beside the session's: it is a session of its own.
    if (plan.agent == "copilot" && plan.agent_id && *plan.agent_id != plan.session_id) {
        db::queries::SessionSighting alias{*plan.agent_id, plan.project_id, "copilot", plan.ts, std::nullopt, std::nullopt};
        if (auto upserted = db::queries::upsert_agent_session(connection, alias); !upserted) {
            dropped(kHookSessionLogTarget, "hook recorder: subagent alias dropped", upserted.error());
        }
    }
    return true;
}

void record_touches(db::Connection& connection, const ToolCallPlan& plan) {
    if (!plan.tool_name) return;
    for (const std::string& path : plan.touches) {
        db::queries::NewSessionTouch touch{plan.session_id, plan.project_id, path, *plan.tool_name, plan.ts};
        if (auto inserted = db::queries::insert_session_touch(connection, touch); !inserted) {
            dropped(kRecorderTarget, "hook recorder: touch dropped", inserted.error());
        }
    }
}

// A change the watcher stored before this report arrived is credited to the write now; answers
// whether any was.
bool credit_stored_changes(db::Connection& connection, const ToolCallPlan& plan, const RecordedWrite& write,
                           const std::string& ledger_row_id) {
    if (write.kind != db::queries::WriteKind::File || !write.blob_oid) return false;
    const changes::ReportedWrite reported{ledger_row_id, plan.project_id, write.path, *write.blob_oid, plan.ts,
                                          plan.session_id};
    auto credited = changes::credit_late_reported_write(connection, reported);
    if (!credited) {
        dropped(kLedgerTarget, "hook recorder: stored changes not credited", credited.error());
        return false;
    }
    return *credited > 0;
}

// The paths the shell call's command deletes, beside its ledger row; answers whether a deletion
// stored before this report was credited to it.
bool credit_deletions(db::Connection& connection, const ToolCallPlan& plan, const RecordedWrite& write,
                      const std::string& ledger_row_id) {
    if (write.kind != db::queries::WriteKind::Shell || plan.deleted_paths.empty()) return false;
    const bool by_git = plan.git_command() && rewrites_with_git(*plan.git_command());
    const changes::ReportedDeletions reported{ledger_row_id, plan.project_id, plan.ts, plan.deleted_paths, by_git};
    auto credited = changes::record_shell_deletions(connection, reported);
    if (!credited) {
        dropped(kLedgerTarget, "hook recorder: deleted paths not kept", credited.error());
        return false;
    }
    return *credited > 0;
}

// Whether `path` lies at or below one of the targets of a git command that deletes or puts back
// files (the whole work tree included).
bool under_git_target(const std::vector<std::string>& targets, const std::string& path) {
    return std::any_of(targets.begin(), targets.end(), [&](const std::string& target) {
        return target == changes::kWholeWorkTree || path == target ||
               (path.size() > target.size() && path.starts_with(target) && path[target.size()] == '/');
    });
}

// The changes stored before the shell call's report that its command explains (the paths it
// names: its touches and the call's own file writes); answers whether any was credited. What a
// git command puts back or deletes is git's change, credited to the command by the git road; a
// change of such a path stored before it (the developer's edit that `git restore` threw away) is
// not the command's, unless git says the command left it unlike HEAD (its conflict markers) or it
// was heard while the call ran (git wrote it without the index lock its witness watches: `git
// apply -R`, the patch `git stash push -- f` applies). A git command that writes the whole work tree
// naming no path explains the changes to HEAD's content heard while it ran.
bool credit_shell_changes(db::Connection& connection, const ToolCallPlan& plan, const std::string& ledger_row_id) {
    std::vector<std::string> named = plan.touches;
    for (const RecordedWrite& write : plan.writes) {
        if (write.kind == db::queries::WriteKind::File &&
            std::find(named.begin(), named.end(), write.path) == named.end()) {
            named.push_back(write.path);
        }
    }
    // Unless git's witness took them for git's (which the git road credits), they are the
    // command's when heard while it ran.
    std::vector<std::string> while_running;
    if (plan.git_command() && rewrites_with_git(*plan.git_command())) {
        std::erase_if(named, [&](const std::string& path) {
            const bool git_says_written =
                std::find(plan.git_written.begin(), plan.git_written.end(), path) != plan.git_written.end();
            const bool put_back = !git_says_written && under_git_target(plan.deleted_paths, path);
            if (put_back) while_running.push_back(path);
            return put_back;
        });
    }
    if (named.empty() && while_running.empty() && plan.whole_tree_head_blobs.empty()) return false;
    const bool commits = plan.git_command() && commits_with_git(*plan.git_command());
    const auto shell_write = std::find_if(plan.writes.begin(), plan.writes.end(), [](const RecordedWrite& write) {
        return write.kind == db::queries::WriteKind::Shell;
    });
    const auto duration = shell_write == plan.writes.end() ? std::nullopt : shell_write->duration_ms;
    // The bytes it wrote back in a file the command named and wrote over, heard while it ran, are
    // its own: git's witness takes a file written from a named commit for git's, yet the shell rule
    // may have given it to another session's call before this report.
    std::map<std::string, std::string> put_back;
    for (const auto& [path, blob] : plan.put_back_blobs) {
        if (under_git_target(while_running, path) || under_git_target(plan.git_written, path)) put_back.emplace(path, blob);
    }
    const changes::ReportedShell reported{ledger_row_id, plan.project_id, plan.ts, named, commits, duration, &while_running,
                                          &plan.whole_tree_head_blobs, &plan.blobs_changed_at, &put_back};
    auto credited = changes::credit_late_reported_shell(connection, reported);
    if (!credited) {
        dropped(kLedgerTarget, "hook recorder: stored changes not credited to the command", credited.error());
        return false;
    }
    return *credited > 0;
}

// The command's redacted text beside its shell row, for the activity view to say what ran.
void keep_shell_command(db::Connection& connection, const ToolCallPlan& plan, const std::string& ledger_row_id) {
    if (!plan.shell_command) return;
    if (auto kept = db::queries::insert_ledger_command(connection, ledger_row_id, *plan.shell_command, plan.shell_command_cut,
                                                       plan.git_reading);
        !kept) {
        dropped(kLedgerTarget, "hook recorder: shell command text dropped", kept.error());
    }
}

// Answers whether a stored change was credited to one of the writes.
bool record_writes(db::Connection& connection, const ToolCallPlan& plan, const std::optional<std::string>& ticket) {
    bool credited = false;
    if (!plan.tool_name) return credited;
    std::optional<std::string> shell_row;
    for (const RecordedWrite& write : plan.writes) {
        db::queries::NewWriteLedgerEntry entry;
        entry.project_id = plan.project_id;
        entry.session_id = plan.session_id;
        entry.task_id_at_call = view(ticket);
        entry.agent_id = view(plan.agent_id);
        entry.worktree_root = write.work_tree ? std::string_view(*write.work_tree) : std::string_view(plan.default_work_tree);
        entry.tool_use_id = view(plan.tool_use_id);
        entry.tool = *plan.tool_name;
        entry.path = write.path;
        entry.blob_oid = view(write.blob_oid);
        entry.kind = write.kind;
        entry.duration_ms = write.duration_ms;
        entry.ts = plan.ts;
        auto inserted = db::queries::insert_write_ledger_entry(connection, entry, write.path_raw);
        if (!inserted) {
            dropped(kLedgerTarget, "hook recorder: ledger row dropped", inserted.error());
            continue;
        }
        // The command's text before any credit: a change credited now is carried into the
        // commits stored before it, and whether its command makes commits of its own (an `am`
        // of another ticket's mail) decides whose work those commits are.
        if (write.kind == db::queries::WriteKind::Shell && !shell_row) {
            shell_row = *inserted;
            keep_shell_command(connection, plan, *inserted);
        }
        credited = credit_stored_changes(connection, plan, write, *inserted) || credited;
        credited = credit_deletions(connection, plan, write, *inserted) || credited;
    }
    // After every row of the call: the rule reads the call's own file writes as naming a path.
    if (shell_row) credited = credit_shell_changes(connection, plan, *shell_row) || credited;
    return credited;
}

struct UtteranceOutcome {
    bool stored_command_risk = false;
    std::vector<std::string> new_ticketless_spans;
};

UtteranceOutcome record_utterances(db::Connection& connection, const ToolCallPlan& plan,
                                   const HookUtteranceContext& context, const std::optional<std::string>& ticket) {
    UtteranceOutcome outcome;
    if (plan.utterances.empty()) return outcome;
    std::vector<std::string> known_paths;
    if (auto known = recent_ledger_paths(connection, plan.project_id)) {
        known_paths = std::move(*known);
    } else {
        dropped(kUtterancesTarget, "hook recorder: known paths unavailable", known.error());
    }
    for (const UtteranceCandidate& candidate : plan.utterances) {
        const bool command_risk = candidate.source == UtteranceSource::Command &&
                                  candidate.scanned.utterance_class == UtteranceClass::RiskAction;
        bool existed = false;
        if (command_risk && !ticket) {
            auto found = db::queries::unbound_utterance_exists(connection, plan.project_id, UtteranceSource::Command,
                                                               UtteranceClass::RiskAction, candidate.scanned.span);
            if (found) {
                existed = *found;
            } else {
                // An unknown history must not silence a notice: the span counts as new.
                logging::warn(kNoticeTarget, "hook recorder: ticket-less dedupe unavailable, notifying",
                              {{"error", found.error().to_string()}});
            }
        }
        HookUtterance utterance{candidate.scanned.span, mentioned_known_paths(candidate.scanned.span, known_paths),
                                candidate.source, candidate.scanned.utterance_class, candidate.scanned.span_cut};
        if (!store_hook_utterance(connection, context, view(ticket), utterance) || !command_risk) continue;
        // A risky command the agent ran ends what the last prompt approved.
        if (auto closed = db::queries::close_prompt_scope(connection, plan.project_id, plan.session_id, plan.ts); !closed) {
            dropped(kUtterancesTarget, "hook recorder: approval not ended", closed.error());
        }
        outcome.stored_command_risk = true;
        if (!ticket && !existed) outcome.new_ticketless_spans.push_back(candidate.scanned.span);
    }
    return outcome;
}

StoredToolCall store_rows(db::Connection& connection, const ToolCallPlan& plan) {
    StoredToolCall stored;
    std::vector<Notification>& notifications = stored.notifications;
    if (is_claude_copy_of_copilot(connection, plan.project_id, plan.session_id, plan.agent)) return stored;
    if (!upsert_sessions(connection, plan)) return stored;
    if (plan.turn_end) {
        if (auto closed = db::queries::close_prompt_scope(connection, plan.project_id, plan.session_id, plan.ts); !closed) {
            dropped(kRecorderTarget, "hook recorder: approval not ended", closed.error());
        }
    }
    record_touches(connection, plan);

    const HookUtteranceContext context{plan.project_id, plan.session_id, plan.ts, plan.agent_id};
    std::optional<std::string> ticket;
    if (plan.needs_ticket()) ticket = bind_hook_ticket(connection, context, std::string_view(plan.default_work_tree));
    stored.changes_credited = record_writes(connection, plan, ticket);
    const UtteranceOutcome said = record_utterances(connection, plan, context, ticket);
    // A write or a risky command recorded for a ticket already in review or done is late evidence.
    if (ticket && (said.stored_command_risk || !plan.writes.empty())) {
        const std::string evidence =
            plan.writes.empty() ? fmt::format("a risky command reported by session {}", plan.session_id)
                                : fmt::format("a write to {} reported by session {}", plan.writes.front().path, plan.session_id);
        queue_late_receipt(connection, plan.project_id, *ticket, evidence);
    }
    if (!said.new_ticketless_spans.empty()) {
        auto notices = ticketless_risk_notices(connection, plan.project_id, said.new_ticketless_spans);
        std::move(notices.begin(), notices.end(), std::back_inserter(notifications));
    }
    for (std::size_t i = 0; i < plan.risky_units.size() && i < kMaxRiskNotes; ++i) {
        record_risk_scan_note(connection, plan.project_id, plan.session_id, view(ticket), plan.ts, plan.risky_units[i]);
    }
    if (!plan.findings.empty()) {
        auto notices = record_test_triggers(connection, plan.project_id, plan.session_id, view(ticket), plan.ts,
                                            plan.findings);
        std::move(notices.begin(), notices.end(), std::back_inserter(notifications));
    }
    return stored;
}

}  // namespace

// The call's rows reach the disk in one commit instead of one per row: a call writing 40 rows
// would otherwise wait for 40 syncs while holding the lock every other hook call queues on. Each
// step still brings its own savepoint, so a failed step is undone alone and the rest is kept.
// Inside a caller's transaction (the intake's group commit) the savepoint commits nothing; the
// caller's commit does.
StoredToolCall store_tool_call(db::Connection& connection, const ToolCallPlan& plan) {
    const bool outermost = !connection.in_transaction();
    auto call = db::Savepoint::begin(connection, "hook_recorder_call");
    if (!call) {
        dropped(kRecorderTarget, "hook recorder: call not recorded", call.error());
        return {};
    }
    auto stored = store_rows(connection, plan);
    if (auto kept = call->release(); !kept) {
        dropped(kRecorderTarget, "hook recorder: call not recorded", kept.error());
        // The savepoint is finished; a commit that failed may leave the transaction open. A
        // caller's transaction is the caller's to end.
        if (!outermost || !connection.in_transaction()) return {};
        if (auto undone = connection.execute_batch("ROLLBACK;"); !undone) {
            logging::warn(kRecorderTarget, "hook recorder: rollback after a failed commit failed",
                          {{"error", undone.error().to_string()}});
        }
        return {};
    }
    return stored;
}

}  // namespace kestrune::services::hooks
