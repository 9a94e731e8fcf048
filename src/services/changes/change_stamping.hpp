// Change stamping: right after a change_event row is stored, who made the change and for which
// ticket — the session and ticket of the agent write its provenance points at, or, for a commit
// file, the agent write that produced the same content and the ticket the commit message names
// (a file no agent write explains, whose change since its last commit the record holds as the
// developer's, stays the developer's: the ticket named is the commit's, not the lines' author).
// Runs on the caller's connection under its hold of the main lock; a failed stamping leaves the
// row as inserted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "services/changes/provenance.hpp"
#include "services/monitor/watched_change.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::changes {

struct StampOutcome {
    std::optional<std::string> session_id;  // none keeps the stored session
    std::optional<std::string> matched_task_id;
    std::optional<std::string> provenance_ref;
    ProvenanceClass provenance_class = ProvenanceClass::HumanUnknown;
};

// The ticket of the last commit message examined, so that the files of one commit arriving one
// after another evaluate its message once.
struct StampingCacheEntry {
    std::string project_id, commit_hash;
    std::optional<std::string> ticket;
};
using StampingCache = std::optional<StampingCacheEntry>;

// The ticket the message of `change`'s commit names, as the stamping of that commit's files found
// it; none for a working-tree change or a commit whose message names no ticket.
std::optional<std::string> stamped_commit_ticket(const StampingCache& cache, const monitor::WatchedChange& change);

// Logs a failure at debug ("change stamping skipped") and answers none.
std::optional<StampOutcome> stamp_change_event(db::Connection& connection, const std::string& change_event_id,
                                               const monitor::WatchedChange& change, StampingCache& cache);
Result<StampOutcome> apply_change_stamp(db::Connection& connection, const std::string& change_event_id,
                                        const monitor::WatchedChange& change, StampingCache& cache);

// A call just reported whose git command took `paths` out of the index: the commits' deletions of
// them stamped before the report as nobody's known act, the work tree keeping the files (`git rm
// --cached f && git commit` in one call, its commit stored first), are its session's, as they
// would have been had the report come first. `since`: the earliest commit time weighed (RFC 3339).
// Answers how many were credited.
Result<std::size_t> credit_index_deletions_stamped_before(db::Connection& connection, const std::string& project_id,
                                                          const std::vector<std::string>& paths,
                                                          const std::string& since);

}  // namespace kestrune::services::changes
