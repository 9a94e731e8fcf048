#include "services/changes/late_reports.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "db/queries/unattributed_changes.hpp"
#include "db/queries/write_ledger_reads.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "services/changes/change_provenance.hpp"
#include "services/changes/change_stamping.hpp"
#include "services/changes/provenance_rules.hpp"
#include "services/changes/shell_deletions.hpp"
#include "util/time.hpp"

namespace kestrune::services::changes {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::change_provenance::late_reports";
// The changes a whole-tree writer's report looks at, of any path heard while it ran: each is a
// short step under the hook call's hold of the lock.
constexpr std::int64_t kMaxLateWholeTreeCredits = 1024;

// The stored change as the verdict storing and stamping read a watched one.
monitor::WatchedChange stored_change(const ReportedWrite& write, const db::queries::UnattributedChange& row) {
    monitor::WatchedChange change;
    change.project_id = std::string(write.project_id);
    change.source = row.source;
    change.file_path = std::string(write.path);
    change.detected_at = row.heard_at;
    change.blob_oid = std::string(write.blob_oid);
    return change;
}

// The changes of the write's path and content credited to git since the session's report before
// this one: the agent made the call after that report, so git was only active near its write (a
// `git status` just before an Edit that left HEAD's content). None for a session not known or
// that reported nothing since `since`.
Result<std::vector<db::queries::UnattributedChange>> git_credited_during_call(db::Connection& connection,
                                                                              const ReportedWrite& write,
                                                                              std::string_view since) {
    if (write.session_id.empty()) return std::vector<db::queries::UnattributedChange>{};
    auto reported = db::queries::session_reported_between(connection, write.project_id, write.session_id, since, write.ts);
    if (!reported) return fail(reported.error());
    if (!*reported) return std::vector<db::queries::UnattributedChange>{};
    return db::queries::git_credited_changes_since(connection, write.project_id, write.path, write.blob_oid, **reported,
                                                   kMaxLateCredits);
}

// Appends the changes of `more` that `rows` does not hold yet.
void add_new_changes(std::vector<db::queries::UnattributedChange>& rows,
                     std::vector<db::queries::UnattributedChange> more) {
    for (auto& row : more) {
        const auto same = [&](const auto& kept) { return kept.id == row.id; };
        if (std::none_of(rows.begin(), rows.end(), same)) rows.push_back(std::move(row));
    }
}

}  // namespace

Result<std::size_t> credit_late_reported_write(db::Connection& connection, const ReportedWrite& write) {
    const auto at = util::time::parse_rfc3339(write.ts);
    if (!at) return fail(AppError::invalid(fmt::format("write_ledger.ts is not an RFC 3339 timestamp: {}", write.ts)));
    const std::string since = util::time::format_rfc3339_millis(*at - kLateReportWindow);
    auto rows = db::queries::unattributed_changes_since(connection, write.project_id, write.path, write.blob_oid, since,
                                                        kMaxLateCredits);
    if (!rows) return fail(rows.error());
    auto shell_credited = db::queries::shell_credited_changes_since(connection, write.project_id, write.path,
                                                                    write.blob_oid, since, kMaxLateCredits);
    if (!shell_credited) return fail(shell_credited.error());
    rows->insert(rows->end(), shell_credited->begin(), shell_credited->end());
    auto git_credited = git_credited_during_call(connection, write, since);
    if (!git_credited) return fail(git_credited.error());
    rows->insert(rows->end(), git_credited->begin(), git_credited->end());
    // A redo of bytes an earlier write left, after a change undid that write, is this write's.
    auto undone = db::queries::changes_credited_to_undone_writes(connection, write.project_id, write.path,
                                                                 write.blob_oid, since, std::nullopt,
                                                                 write.ledger_row_id, kMaxLateCredits);
    if (!undone) return fail(undone.error());
    add_new_changes(*rows, std::move(*undone));
    if (rows->empty()) return std::size_t{0};
    // The rules' verdict for this write: rule 1 (same path, same content) names its ledger row.
    const ProvenanceVerdict verdict{std::string(write.ledger_row_id), std::nullopt, std::nullopt, ProvenanceClass::Agent};
    // All of the corrections or none: a failure leaves every change as it was.
    return db::in_savepoint(connection, "late_report_credit", {kTarget, "late report savepoint rollback failed"},
                            [&]() -> Result<std::size_t> {
        StampingCache unused_for_file_changes;
        for (const auto& row : *rows) {
            auto change = stored_change(write, row);
            store_provenance_verdict(change, verdict);
            auto stamped = apply_change_stamp(connection, row.id, change, unused_for_file_changes);
            if (!stamped) return fail(stamped.error());
            logging::debug(kTarget, "late hook report credited a stored change",
                           {{"change_event_id", row.id}, {"ledger_row", std::string(write.ledger_row_id)},
                            {"path", change.file_path}});
        }
        return rows->size();
    });
}

namespace {

// Gives a stored change that left content the reporting call's verdict, stamped as the consumer
// stamps one, and logs `what` happened.
Result<void> stamp_stored_content(db::Connection& connection, const ReportedShell& shell,
                                  const db::queries::UnattributedContent& row, const ProvenanceVerdict& verdict,
                                  StampingCache& cache, const char* what) {
    monitor::WatchedChange change;
    change.project_id = std::string(shell.project_id);
    change.source = row.source;
    change.file_path = row.file_path;
    change.detected_at = row.heard_at;
    store_provenance_verdict(change, verdict);
    auto stamped = apply_change_stamp(connection, row.id, change, cache);
    if (!stamped) return fail(stamped.error());
    logging::debug(kTarget, what,
                   {{"change_event_id", row.id}, {"ledger_row", std::string(shell.ledger_row_id)}, {"path", row.file_path}});
    return {};
}

// The shell rule gives a change stored before this report to another session's call that named
// the path and had just ended. When this git command, writing the whole work tree or the path it
// names, began after that call's report, the change was heard while this one ran, its bytes are
// those the command wrote there (`written`: HEAD's, the index's, a named commit's), and the file
// last changed after this command began (so after the other call ended: the kernel's stamp trails
// the clock, never leads it), the change is this command's write, not that call's. Bytes the other
// call wrote and the watcher heard only late were stamped before this command began, and stay its.
Result<std::size_t> take_back_from_ended_calls(db::Connection& connection, const ReportedShell& shell,
                                               const std::map<std::string, std::string>& written,
                                               const std::string& started, const std::string& until,
                                               StampingCache& cache) {
    if (!shell.changed_at || written.empty()) return std::size_t{0};
    auto own = db::queries::write_ledger_row(connection, shell.ledger_row_id);
    if (!own) return fail(own.error());
    if (!*own) return std::size_t{0};
    const auto began = util::time::parse_rfc3339(started);
    if (!began) return fail(AppError::internal("unreadable call start: " + started));
    auto heard = db::queries::other_sessions_contents_heard_after_their_call(
        connection, shell.project_id, started, until, (*own)->session_id, kMaxLateWholeTreeCredits);
    if (!heard) return fail(heard.error());
    std::size_t credited = 0;
    for (const auto& row : *heard) {
        const auto blob = written.find(row.file_path);
        if (blob == written.end() || blob->second != row.blob_oid) continue;
        const auto changed = shell.changed_at->find(row.file_path);
        if (changed == shell.changed_at->end() || changed->second < *began) continue;
        const ProvenanceVerdict verdict{std::string(shell.ledger_row_id), (*own)->session_id, std::nullopt,
                                        ProvenanceClass::AgentShell};
        if (auto done = stamp_stored_content(connection, shell, row, verdict, cache,
                                             "git writer took back its write from an ended call of another session");
            !done) {
            return fail(done.error());
        }
        ++credited;
    }
    return credited;
}

}  // namespace

Result<std::size_t> credit_late_reported_shell(db::Connection& connection, const ReportedShell& shell) {
    const auto at = util::time::parse_rfc3339(shell.ts);
    if (!at) return fail(AppError::invalid(fmt::format("write_ledger.ts is not an RFC 3339 timestamp: {}", shell.ts)));
    const std::string since = util::time::format_rfc3339_millis(*at - std::chrono::milliseconds(kShellWindowAfterMs));
    const std::string until = util::time::format_rfc3339_millis(*at + std::chrono::milliseconds(kShellWindowBeforeMs));
    const auto started = shell.duration_ms ? std::optional<std::string>(util::time::format_rfc3339_millis(
                                                 *at - std::chrono::milliseconds(*shell.duration_ms)))
                                           : std::nullopt;
    return db::in_savepoint(connection, "late_shell_credit", {kTarget, "late shell report savepoint rollback failed"},
                            [&]() -> Result<std::size_t> {
        StampingCache unused_for_file_changes;
        std::size_t credited = 0;
        // The rule's verdict for one stored change: the nearest call's, or, `enclosed`, only that
        // of a call whose reported start and end enclose it.
        const auto credit = [&](const auto& row, const std::string& path, bool enclosed) -> Result<void> {
            monitor::WatchedChange change;
            change.project_id = std::string(shell.project_id);
            change.source = row.source;
            change.file_path = path;
            change.detected_at = row.heard_at;
            auto verdict = enclosed ? enclosing_shell_rule(connection, change) : agent_shell_rule(connection, change);
            if (!verdict) return fail(verdict.error());
            if (!*verdict) return {};
            store_provenance_verdict(change, **verdict);
            auto stamped = apply_change_stamp(connection, row.id, change, unused_for_file_changes);
            if (!stamped) return fail(stamped.error());
            ++credited;
            logging::debug(kTarget, "late shell report credited a stored change",
                           {{"change_event_id", row.id}, {"ledger_row", std::string(shell.ledger_row_id)}, {"path", path}});
            return {};
        };
        for (const std::string& path : shell.paths) {
            auto rows = db::queries::unattributed_path_changes_between(connection, shell.project_id, path, since, until,
                                                                       kMaxLateShellCredits, shell.commits);
            if (!rows) return fail(rows.error());
            // The same bytes an earlier write left, heard after a change undid that write: the
            // command's redo, if the shell rule names this call.
            auto undone = db::queries::changes_credited_to_undone_writes(connection, shell.project_id, path,
                                                                         std::nullopt, since, until,
                                                                         shell.ledger_row_id, kMaxLateShellCredits);
            if (!undone) return fail(undone.error());
            add_new_changes(*rows, std::move(*undone));
            // Git's guesses of the changes heard while the call ran, beside them: the command's if
            // the call's start and end enclose them.
            const std::size_t not_git = rows->size();
            if (started && !shell.commits) {
                auto during = db::queries::unattributed_path_changes_between(
                    connection, shell.project_id, path, *started, shell.ts, kMaxLateShellCredits, true);
                if (!during) return fail(during.error());
                for (auto& row : *during) {
                    const auto same = [&](const auto& kept) { return kept.id == row.id; };
                    if (std::none_of(rows->begin(), rows->begin() + not_git, same)) rows->push_back(std::move(row));
                }
            }
            for (std::size_t i = 0; i < rows->size(); ++i) {
                if (auto done = credit((*rows)[i], path, i >= not_git); !done) return fail(done.error());
            }
        }
        if (!started) return credited;
        if (shell.while_running) {
            for (const std::string& path : *shell.while_running) {
                auto during = db::queries::unattributed_path_changes_between(connection, shell.project_id, path, *started,
                                                                             shell.ts, kMaxLateShellCredits, true);
                if (!during) return fail(during.error());
                for (const auto& row : *during) {
                    if (auto done = credit(row, path, true); !done) return fail(done.error());
                }
            }
        }
        if (shell.put_back_blobs) {
            auto taken = take_back_from_ended_calls(connection, shell, *shell.put_back_blobs, *started, until,
                                                    unused_for_file_changes);
            if (!taken) return fail(taken.error());
            credited += *taken;
        }
        if (!shell.whole_tree_head_blobs || shell.whole_tree_head_blobs->empty()) return credited;
        if (auto taken = take_back_from_ended_calls(connection, shell, *shell.whole_tree_head_blobs, *started, until,
                                                    unused_for_file_changes);
            !taken) {
            return fail(taken.error());
        } else {
            credited += *taken;
        }
        auto heard = db::queries::unattributed_contents_heard_between(connection, shell.project_id, *started, until,
                                                                      kMaxLateWholeTreeCredits);
        if (!heard) return fail(heard.error());
        for (const auto& row : *heard) {
            const auto head = shell.whole_tree_head_blobs->find(row.file_path);
            if (head == shell.whole_tree_head_blobs->end() || head->second != row.blob_oid) continue;
            const auto at = parse_change_timestamp(row.heard_at);
            if (!at) continue;
            auto verdict = whole_tree_writer_verdict(connection, shell.project_id, row.file_path, *at);
            if (!verdict) return fail(verdict.error());
            // Another call's span holding it is that call's to credit, by its own report.
            if (!*verdict || (*verdict)->provenance_ref != shell.ledger_row_id) continue;
            if (auto done = stamp_stored_content(connection, shell, row, **verdict, unused_for_file_changes,
                                                 "late report of a whole-tree git writer credited a stored change");
                !done) {
                return fail(done.error());
            }
            ++credited;
        }
        return credited;
    });
}

}  // namespace kestrune::services::changes
