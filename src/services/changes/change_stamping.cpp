#include "services/changes/change_stamping.hpp"

#include <algorithm>

#include "db/queries/change_events.hpp"
#include "logging/log.hpp"
#include "services/changes/commit_attribution.hpp"
#include "services/monitor/repo_paths.hpp"
#include "services/vcs/repo_paths.hpp"
#include "services/vcs/ticket_trailer.hpp"
#include "util/time.hpp"

namespace kestrune::services::changes {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::change_stamping";
constexpr std::string_view kGitTarget = "kestrune_lib::services::change_stamping::git";

std::string folder_key(std::string_view folder) { return monitor::normalized_path_key(std::filesystem::path(folder)); }

Result<StampOutcome> ledger_change_stamp(db::Connection& connection, const monitor::WatchedChange& change) {
    if (!parse_change_timestamp(change.detected_at)) {
        return fail(AppError::other("change timestamp is neither unix millis nor RFC 3339: " + change.detected_at));
    }
    StampOutcome outcome;
    outcome.provenance_class = effective_provenance_class(change);
    outcome.provenance_ref = change.provenance_ref;
    const bool agent = outcome.provenance_class == ProvenanceClass::Agent ||
                       outcome.provenance_class == ProvenanceClass::AgentShell;
    (void)agent;
    return outcome;
}

Result<std::optional<std::string>> commit_message_ticket(db::Connection& connection, const monitor::WatchedChange& change,
                                                         const std::string& committed_at, StampingCache& cache) {
    if (!change.commit_message) return std::optional<std::string>{};
    if (change.git_commit_hash && cache && cache->project_id == change.project_id &&
        cache->commit_hash == *change.git_commit_hash) {
        return cache->ticket;
    }
    auto tickets = commit_ticket(connection, change.project_id, *change.commit_message, committed_at);
    if (!tickets) return fail(tickets.error());
    std::optional<std::string> ticket;
    if (!tickets->empty()) ticket = tickets->front().task_id;
    if (change.git_commit_hash) cache = StampingCacheEntry{change.project_id, *change.git_commit_hash, ticket};
    return ticket;
}

struct CommitStamp {
    StampOutcome outcome;
};

Result<CommitStamp> commit_change_stamp(db::Connection& connection, const monitor::WatchedChange& change,
                                        StampingCache& cache) {
    const auto millis = parse_unix_millis(change.detected_at);
    if (!millis) return fail(AppError::other("change timestamp is not unix millis: " + change.detected_at));
    if (effective_provenance_class(change) == ProvenanceClass::Upstream) {
        return CommitStamp{{std::nullopt, std::nullopt, std::nullopt, ProvenanceClass::Upstream}};
    }
    const auto committed_at =
        util::time::format_rfc3339_millis(std::chrono::time_point_cast<util::time::Clock::duration>(*millis));
    auto ticket = commit_message_ticket(connection, change, committed_at, cache);
    if (!ticket) return fail(ticket.error());

    if (*ticket) return CommitStamp{{std::nullopt, *ticket, *ticket, ProvenanceClass::Trailer}};
    return CommitStamp{{std::nullopt, std::nullopt, std::nullopt, ProvenanceClass::Unverified}};
}

}  // namespace

Result<StampOutcome> apply_change_stamp(db::Connection& connection, const std::string& change_event_id,
                                        const monitor::WatchedChange& change, StampingCache& cache) {
    const bool commit = change.source == monitor::kSourceGitCommit || change.git_commit_hash;
    CommitStamp stamp;
    if (commit) {
        auto decided = commit_change_stamp(connection, change, cache);
        if (!decided) return fail(decided.error());
        stamp = std::move(*decided);
    } else {
        auto decided = ledger_change_stamp(connection, change);
        if (!decided) return fail(decided.error());
        stamp.outcome = std::move(*decided);
    }
    const auto& outcome = stamp.outcome;
    auto written = db::queries::write_change_stamp(
        connection, change_event_id, change.project_id,
        {outcome.session_id, outcome.matched_task_id, std::string(provenance_text(outcome.provenance_class)),
         outcome.provenance_ref});
    if (!written) return fail(written.error());
    return outcome;
}

std::optional<StampOutcome> stamp_change_event(db::Connection& connection, const std::string& change_event_id,
                                               const monitor::WatchedChange& change, StampingCache& cache) {
    auto outcome = apply_change_stamp(connection, change_event_id, change, cache);
    if (outcome) return std::move(*outcome);
    logging::debug(kTarget, "change stamping skipped",
                   {{"error", outcome.error().to_string()}, {"change_event_id", change_event_id}, {"path", change.file_path}});
    return std::nullopt;
}

}  // namespace kestrune::services::changes
