#include "services/changes/shell_deletions.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "db/queries/ledger_commands.hpp"
#include "db/queries/unattributed_changes.hpp"
#include "db/queries/write_ledger_reads.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "services/changes/change_provenance.hpp"
#include "services/changes/change_stamping.hpp"
#include "services/changes/late_reports.hpp"
#include "services/risk/risk_scan.hpp"
#include "util/time.hpp"

namespace kestrune::services::changes {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::change_provenance::shell_deletions";
// How much later than a call's report the watcher may read a change its command made.
constexpr std::chrono::milliseconds kWholeTreeReportLag{250};

using util::time::Clock;

Clock::time_point clock_time(UtcTime at) { return std::chrono::time_point_cast<Clock::duration>(at); }

std::string window_edge(UtcTime at, Clock::duration shift) { return util::time::format_rfc3339_millis(clock_time(at) + shift); }

Result<std::vector<db::queries::LedgerDeletion>> deletions_around(db::Connection& connection,
                                                                  std::string_view project_id, UtcTime first,
                                                                  UtcTime last) {
    return db::queries::ledger_deletions_between(connection, project_id, window_edge(first, -kLateReportWindow),
                                                 window_edge(last, kLateReportWindow));
}

// Whether the call's command, when its target is the whole work tree, may have run at `at`: a
// command reported without a duration was started after the session's previous report, so a
// change git made before that (the developer's `git add` while the agent was thinking) is not its.
Result<bool> ran_at(db::Connection& connection, std::string_view project_id, const db::queries::LedgerDeletion& call,
                    UtcTime at) {
    if (call.path != kWholeWorkTree && call.path != kUntrackedFiles) return true;
    const auto ts = util::time::parse_rfc3339(call.ts);
    if (!ts) return false;
    auto previous = db::queries::session_reported_between(connection, project_id, call.session_id,
                                                          util::time::format_rfc3339_millis(*ts - kLateReportWindow), call.ts);
    if (!previous) return fail(previous.error());
    if (!*previous) return true;
    const auto started = util::time::parse_rfc3339(**previous);
    return !started || clock_time(at) + kWholeTreeReportLag >= *started;
}

ProvenanceVerdict verdict_of(const db::queries::LedgerDeletion& call) {
    return {call.ledger_row_id, call.session_id, std::nullopt, ProvenanceClass::AgentShell};
}

// The stored change as the verdict storing and stamping read a watched one.
monitor::WatchedChange stored_change(std::string_view project_id, const db::queries::UnattributedDeletion& row) {
    monitor::WatchedChange change;
    change.project_id = std::string(project_id);
    change.source = row.source;
    change.change_type = monitor::change_type_of_text(row.change_type).value_or(monitor::ChangeType::FileDelete);
    change.file_path = row.file_path;
    change.detected_at = row.heard_at;
    return change;
}

bool covered_by_any(const std::vector<std::string>& targets, std::string_view path) {
    return std::any_of(targets.begin(), targets.end(),
                       [&](const std::string& target) { return deletion_covers(target, path); });
}

// Git lets one command at a time write a work tree (its index lock): of the whole-tree git calls
// whose reported spans hold `at`, the one that began last wrote after the others had. A late report
// stretches an ended call's span over a later call's writes; the later start still tells them
// apart. None: no call's span holds it, two began at once, or a call naming the path was near.
Result<std::optional<db::queries::LedgerDeletion>> last_begun_whole_tree_call(
    db::Connection& connection, const std::vector<db::queries::LedgerDeletion>& calls, std::string_view path,
    UtcTime at) {
    const auto none = std::optional<db::queries::LedgerDeletion>{};
    std::optional<db::queries::LedgerDeletion> last;
    std::optional<Clock::time_point> last_began;
    bool tied = false;
    for (const auto& call : calls) {
        if (call.path != kWholeWorkTree) {
            if (deletion_covers(call.path, path)) return none;
            continue;
        }
        auto row = db::queries::write_ledger_row(connection, call.ledger_row_id);
        if (!row) return fail(row.error());
        const auto span = *row ? reported_span(**row) : std::nullopt;
        if (!span || clock_time(at) < span->began || clock_time(at) > span->reported + kWholeTreeReportLag) continue;
        if (last_began && span->began == *last_began) tied = tied || last->session_id != call.session_id;
        if (!last_began || span->began > *last_began) {
            last = call;
            last_began = span->began;
            tied = false;
        }
    }
    if (!last || tied) return none;
    return last;
}

}  // namespace

bool deletion_covers(std::string_view target, std::string_view path) {
    if (target == kWholeWorkTree || target == kUntrackedFiles) return !path.empty();
    if (target.empty() || !path.starts_with(target)) return false;
    return path.size() == target.size() || path[target.size()] == '/';
}

std::optional<db::queries::LedgerDeletion> deleting_call(const std::vector<db::queries::LedgerDeletion>& deletions,
                                                         std::string_view path, UtcTime at, bool git_made) {
    const db::queries::LedgerDeletion* nearest = nullptr;
    auto nearest_distance = Clock::duration::max();
    for (const auto& deletion : deletions) {
        if (deletion.path == kWholeWorkTree && !git_made) continue;
        if (!deletion_covers(deletion.path, path)) continue;
        const auto ts = util::time::parse_rfc3339(deletion.ts);
        if (!ts) continue;
        const auto distance = *ts > clock_time(at) ? *ts - clock_time(at) : clock_time(at) - *ts;
        if (distance > kLateReportWindow) continue;
        // A command that wrote the whole work tree had ended when it was reported: git's change
        // read later than the reader's lag allows is another command's (the developer's
        // `git add` just after an agent's `git stash pop`).
        const bool whole = deletion.path == kWholeWorkTree || deletion.path == kUntrackedFiles;
        if (whole && clock_time(at) > *ts + kWholeTreeReportLag) continue;
        if (nearest && nearest->session_id != deletion.session_id) {
            logging::debug(kTarget, "shell commands of several sessions deleted the path; not attributed",
                           {{"path", std::string(path)}});
            return std::nullopt;
        }
        // Of equal distances the earlier call (listed first) stays.
        if (!nearest || distance < nearest_distance) {
            nearest = &deletion;
            nearest_distance = distance;
        }
    }
    if (!nearest) return std::nullopt;
    return *nearest;
}

Result<std::size_t> record_shell_deletions(db::Connection& connection, const ReportedDeletions& reported) {
    const auto at = util::time::parse_rfc3339(reported.ts);
    if (!at) {
        return fail(AppError::invalid(fmt::format("write_ledger.ts is not an RFC 3339 timestamp: {}", reported.ts)));
    }
    const std::string since = util::time::format_rfc3339_millis(*at - kLateReportWindow);
    // The paths and the credits they give land together or not at all.
    return db::in_savepoint(connection, "shell_deletion_credit", {kTarget, "shell deletion savepoint rollback failed"},
                            [&]() -> Result<std::size_t> {
        if (auto kept = db::queries::insert_ledger_deletions(connection, reported.ledger_row_id, reported.paths); !kept) {
            return fail(kept.error());
        }
        std::size_t credited = 0;
        if (reported.by_git) {
            auto unstaged = credit_index_deletions_stamped_before(connection, std::string(reported.project_id),
                                                                  reported.paths, since);
            if (!unstaged) return fail(unstaged.error());
            credited = *unstaged;
        }
        auto stored = db::queries::unattributed_deletions_since(connection, reported.project_id, since,
                                                                kMaxDeletionCredits);
        if (!stored) return fail(stored.error());
        std::set<std::string> git_made;
        std::set<std::string> credited_elsewhere;
        if (reported.by_git) {
            auto by_git = db::queries::git_changes_since(connection, reported.project_id, since, kMaxDeletionCredits);
            if (!by_git) return fail(by_git.error());
            // Bytes an older write left, heard again after a change undid it (git with no command
            // known put the file back, read as a stash put away and brought back): git's writing
            // while the call ran is the call's newer write, which the stamping weighs again.
            auto redone = db::queries::project_changes_credited_to_undone_writes(
                connection, reported.project_id, since, reported.ledger_row_id, kMaxDeletionCredits);
            if (!redone) return fail(redone.error());
            by_git->insert(by_git->end(), std::make_move_iterator(redone->begin()),
                           std::make_move_iterator(redone->end()));
            for (auto& row : *by_git) {
                git_made.insert(row.id);
                stored->push_back(std::move(row));
            }
            // Another session's whole-tree git call reported while this one ran may have been
            // credited with this one's writes: which call began last decides again.
            auto others = db::queries::changes_credited_to_other_whole_tree_calls(
                connection, reported.project_id, since, reported.ledger_row_id, kMaxDeletionCredits);
            if (!others) return fail(others.error());
            for (auto& row : *others) {
                if (!git_made.insert(row.id).second) continue;
                credited_elsewhere.insert(row.id);
                stored->push_back(std::move(row));
            }
        }
        std::erase_if(*stored, [&](const auto& row) { return !covered_by_any(reported.paths, row.file_path); });
        if (stored->empty()) return credited;

        std::vector<UtcTime> times;
        for (const auto& row : *stored) {
            const auto when = parse_change_timestamp(row.heard_at);
            if (!when) return fail(AppError::internal("unreadable change_event time: " + row.heard_at));
            times.push_back(*when);
        }
        // Other calls near these deletions take part: of several sessions none is credited.
        auto calls = deletions_around(connection, reported.project_id, *std::min_element(times.begin(), times.end()),
                                      *std::max_element(times.begin(), times.end()));
        if (!calls) return fail(calls.error());
        StampingCache unused_for_file_changes;
        for (std::size_t i = 0; i < stored->size(); ++i) {
            const auto& row = (*stored)[i];
            const bool by_git = git_made.contains(row.id);
            std::optional<db::queries::LedgerDeletion> call;
            if (credited_elsewhere.contains(row.id)) {
                auto last = last_begun_whole_tree_call(connection, *calls, row.file_path, times[i]);
                if (!last) return fail(last.error());
                call = std::move(*last);
            } else {
                call = deleting_call(*calls, row.file_path, times[i], by_git);
            }
            if (!call) continue;
            if (by_git && call->ledger_row_id != reported.ledger_row_id) continue;
            auto running = ran_at(connection, reported.project_id, *call, times[i]);
            if (!running) return fail(running.error());
            if (!*running) continue;
            auto change = stored_change(reported.project_id, row);
            store_provenance_verdict(change, verdict_of(*call));
            auto stamped = apply_change_stamp(connection, row.id, change, unused_for_file_changes);
            if (!stamped) return fail(stamped.error());
            // A stash the call brought back stays its content's maker's.
            if (stamped->provenance_ref == call->ledger_row_id) ++credited;
        }
        if (credited > 0) {
            logging::debug(kTarget, "agent shell report credited stored deletions",
                           {{"ledger_row", std::string(reported.ledger_row_id)},
                            {"deletions", static_cast<std::uint64_t>(credited)}});
        }
        return credited;
    });
}

Result<std::optional<ProvenanceVerdict>> shell_deletion_verdict(db::Connection& connection, std::string_view project_id,
                                                                std::string_view path, UtcTime at) {
    auto calls = deletions_around(connection, project_id, at, at);
    if (!calls) return fail(calls.error());
    const auto call = deleting_call(*calls, path, at);
    if (!call) return std::optional<ProvenanceVerdict>{};
    return std::optional<ProvenanceVerdict>{verdict_of(*call)};
}

Result<std::optional<ProvenanceVerdict>> index_deletion_verdict(db::Connection& connection, std::string_view project_id,
                                                                std::string_view path, UtcTime committed,
                                                                std::optional<UtcTime> after) {
    const auto none = std::optional<ProvenanceVerdict>{};
    auto calls = db::queries::ledger_deletions_between(connection, project_id, window_edge(committed, -kIndexDeletionReach),
                                                       window_edge(committed, kLateReportWindow));
    if (!calls) return fail(calls.error());
    // By call time: the newest call naming the path is the one whose deletion the commit took.
    for (auto call = calls->rbegin(); call != calls->rend(); ++call) {
        if (call->path == kWholeWorkTree || call->path == kUntrackedFiles || !deletion_covers(call->path, path)) continue;
        const auto ts = util::time::parse_rfc3339(call->ts);
        if (!ts || (after && *ts <= clock_time(*after))) return none;
        auto command = db::queries::ledger_command_text(connection, call->ledger_row_id);
        if (!command) return fail(command.error());
        if (!*command || !risk::rewrites_with_git(**command)) continue;
        return std::optional<ProvenanceVerdict>{verdict_of(*call)};
    }
    return none;
}

Result<std::optional<ProvenanceVerdict>> git_change_verdict(db::Connection& connection, std::string_view project_id,
                                                            std::string_view path, UtcTime at) {
    auto calls = deletions_around(connection, project_id, at, at);
    if (!calls) return fail(calls.error());
    const auto call = deleting_call(*calls, path, at, true);
    if (!call) return std::optional<ProvenanceVerdict>{};
    auto running = ran_at(connection, project_id, *call, at);
    if (!running) return fail(running.error());
    if (!*running) return std::optional<ProvenanceVerdict>{};
    auto command = db::queries::ledger_command_text(connection, call->ledger_row_id);
    if (!command) return fail(command.error());
    if (!*command || !risk::rewrites_with_git(**command)) return std::optional<ProvenanceVerdict>{};
    return std::optional<ProvenanceVerdict>{verdict_of(*call)};
}

std::optional<ReportedSpan> reported_span(const db::queries::WriteLedgerEntry& call) {
    if (!call.duration_ms) return std::nullopt;
    const auto reported = util::time::parse_rfc3339(call.ts);
    if (!reported) return std::nullopt;
    return ReportedSpan{*reported - std::chrono::milliseconds(*call.duration_ms), *reported};
}

Result<std::optional<ProvenanceVerdict>> whole_tree_writer_verdict(db::Connection& connection,
                                                                    std::string_view project_id,
                                                                    std::string_view path, UtcTime at) {
    const auto none = std::optional<ProvenanceVerdict>{};
    auto calls = deletions_around(connection, project_id, at, at);
    if (!calls) return fail(calls.error());
    std::optional<db::queries::LedgerDeletion> writer;
    for (const auto& call : *calls) {
        if (call.path != kWholeWorkTree) continue;
        auto row = db::queries::write_ledger_row(connection, call.ledger_row_id);
        if (!row) return fail(row.error());
        const auto span = *row ? reported_span(**row) : std::nullopt;
        if (!span || clock_time(at) < span->began || clock_time(at) > span->reported + kWholeTreeReportLag) continue;
        auto command = db::queries::ledger_command_text(connection, call.ledger_row_id);
        if (!command) return fail(command.error());
        if (!*command || !risk::writes_from_git_history(**command)) continue;
        if (writer && writer->session_id != call.session_id) {
            logging::debug(kTarget, "whole-tree git writers of several sessions ran then; not attributed",
                           {{"path", std::string(path)}});
            return none;
        }
        if (!writer) writer = call;
    }
    if (!writer) return none;
    return std::optional<ProvenanceVerdict>{verdict_of(*writer)};
}

}  // namespace kestrune::services::changes
