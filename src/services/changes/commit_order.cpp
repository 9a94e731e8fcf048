#include "services/changes/commit_order.hpp"

#include <chrono>

#include "db/queries/ledger_commands.hpp"
#include "db/queries/write_ledger_reads.hpp"
#include "services/changes/late_reports.hpp"
#include "services/risk/risk_scan.hpp"
#include "util/time.hpp"

namespace kestrune::services::changes {

namespace {

// Git keeps whole seconds: a commit stamped `committed` was made within the second that follows.
constexpr std::chrono::seconds kCommitSecond{1};

// When a reported call began: its report's time less its duration; without a duration, its
// report's time, which is after the command ran all the same.
std::optional<UtcTime> began_at(const db::queries::WriteLedgerEntry& row) {
    const auto reported = util::time::read_rfc3339(row.ts);
    if (!reported) return std::nullopt;
    return reported->utc - std::chrono::milliseconds(row.duration_ms.value_or(0));
}

// Whether a reported call other than `call`, reported from the start of the commit's second
// `committed` to `span` later, commits (a `git commit`, a revert, a merge) and `in_time` says it
// may have made that commit.
template <typename InTime>
Result<bool> a_call_that_commits(db::Connection& connection, const db::queries::WriteLedgerEntry& call,
                                 UtcTime committed, std::chrono::milliseconds span, InTime in_time) {
    auto rows = db::queries::shell_rows_in_window(connection, call.project_id,
                                                  util::time::format_rfc3339_millis(
                                                      std::chrono::time_point_cast<util::time::Clock::duration>(committed)),
                                                  0, span.count());
    if (!rows) return fail(rows.error());
    for (const auto& row : *rows) {
        if (row.id == call.id || !in_time(row)) continue;
        auto command = db::queries::ledger_command_text(connection, row.id);
        if (!command) return fail(command.error());
        if (*command && (risk::commits_with_git(**command) || risk::makes_commits_with_git(**command))) return true;
    }
    return false;
}

// Whether a reported call that began after `call` was reported, in time to make the commit of the
// second `committed`, did: reported after the commit, within the window in which a report still
// explains what its command did.
Result<bool> committed_by_a_later_call(db::Connection& connection, const db::queries::WriteLedgerEntry& call,
                                       UtcTime committed) {
    const auto reported = util::time::read_rfc3339(call.ts);
    if (!reported) return false;
    return a_call_that_commits(connection, call, committed,
                               std::chrono::duration_cast<std::chrono::milliseconds>(kLateReportWindow),
                               [&](const db::queries::WriteLedgerEntry& row) {
                                   const auto began = began_at(row);
                                   return began && *began >= reported->utc && *began < committed + kCommitSecond;
                               });
}

// Whether a reported call that commits was reported from the start of the commit's second
// `committed` until `began` (when `call` began): it may have made the commit before `call` ran.
Result<bool> committed_by_an_earlier_call(db::Connection& connection, const db::queries::WriteLedgerEntry& call,
                                          UtcTime began, UtcTime committed) {
    return a_call_that_commits(connection, call, committed,
                               std::chrono::duration_cast<std::chrono::milliseconds>(began - committed),
                               [&](const db::queries::WriteLedgerEntry& row) {
                                   const auto reported = util::time::read_rfc3339(row.ts);
                                   return reported && reported->utc <= began;
                               });
}

}  // namespace

Result<bool> committed_before_call(db::Connection& connection, const std::string& ledger_row, UtcTime committed) {
    auto call = db::queries::write_ledger_row(connection, ledger_row);
    if (!call) return fail(call.error());
    if (!*call || !(*call)->duration_ms) return false;
    const auto began = began_at(**call);
    if (!began || committed > *began) return false;
    if (committed + kCommitSecond <= *began) return true;
    auto earlier = committed_by_an_earlier_call(connection, **call, *began, committed);
    if (!earlier || !*earlier) return earlier;
    auto later = committed_by_a_later_call(connection, **call, committed);
    if (!later) return fail(later.error());
    return !*later;
}

Result<bool> committed_after_call(db::Connection& connection, const std::string& ledger_row,
                                  std::optional<UtcTime> heard, UtcTime committed) {
    auto call = db::queries::write_ledger_row(connection, ledger_row);
    if (!call) return fail(call.error());
    std::optional<UtcTime> reference = heard;
    if (*call) {
        if (const auto began = began_at(**call); began && (!reference || *began < *reference)) reference = began;
    }
    if (!reference) return false;
    if (committed > *reference) return true;
    if (!*call) return false;
    return committed_by_a_later_call(connection, **call, committed);
}

}  // namespace kestrune::services::changes
