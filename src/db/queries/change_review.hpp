// The review side of the change_event table: a change as the review routes return it, a
// project's counts, the review verdict, and the claim an ingestion puts on a change while it
// writes the change's records into the context map.
//
// Constant SQL with bound values only; the caller holds the main database lock and passes its
// connection. Every review write is conditional on the row's current state, so the first verdict
// wins and a second one changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// What marks a change an ingestion has claimed; it can never equal a row id (32 lower-case hex).
inline constexpr std::string_view kIngestClaimMarker = "__ingesting__";

// One change as the review routes answer it (provenance, blob and commit-message columns are
// deliberately not part of it).
struct ReviewedChange {
    std::string id, project_id;
    std::optional<std::string> session_id;
    std::string timestamp, source;
    std::optional<std::string> git_commit_hash, git_author;
    std::string change_type, file_path;
    std::optional<std::string> old_file_path, diff_summary, diff_stat;
    std::string classification;
    double classification_confidence = 0.0;
    std::string classification_reasons;  // stored JSON text, passed on as text
    std::optional<std::string> matched_node_id, matched_task_id, matched_file_mapping_id;
    std::string user_action;
    std::optional<std::string> suggested_placement, ingested_node_id, sync_batch_id;
    std::string created_at;
    std::optional<std::string> reviewed_at;
    // Who made the change (agent, agent_shell, vcs, upstream, …), for the page's label.
    std::optional<std::string> provenance_class;
};

struct ChangeCounts {
    std::uint32_t total = 0, expected = 0, growth = 0, drift = 0, unknown = 0, pending_review = 0;
};

struct ChangeReviewState {
    std::string project_id;
    std::string user_action;
};

// A page of one project's changes, newest first. The statement text is built from placeholders
// only; every value, the class names included, is bound.
struct ChangeFilter {
    std::string project_id;
    std::vector<std::string> classifications;  // empty: every class
    std::optional<std::string> user_action;
    std::optional<std::string> since;  // timestamps at or after it (text comparison)
    std::uint32_t limit = 50;
    std::uint32_t offset = 0;
};
Result<std::vector<ReviewedChange>> select_reviewed_changes(Connection& connection, const ChangeFilter& filter);

Result<std::optional<ReviewedChange>> select_reviewed_change(Connection& connection, const std::string& id);
// Six zeros for a project without changes (or no such project).
Result<ChangeCounts> count_project_changes(Connection& connection, const std::string& project_id);
Result<std::optional<ChangeReviewState>> select_change_review_state(Connection& connection, const std::string& id);

// Each returns the number of rows changed (0 or 1).
// pending -> `action`, stamping reviewed_at.
Result<std::int64_t> set_pending_change_action(Connection& connection, const std::string& id, std::string_view action);
// pending -> accepted with the claim marker.
Result<std::int64_t> claim_pending_change(Connection& connection, const std::string& id);
// claimed -> ingested into `node_id` (none: ingested without a node).
Result<std::int64_t> complete_change_claim(Connection& connection, const std::string& id,
                                           const std::optional<std::string>& node_id);
// claimed -> pending again, reviewed_at cleared.
Result<std::int64_t> release_change_claim(Connection& connection, const std::string& id);

// A project's pending changes a page at a time, by row order: rowid and path of the rows after
// `after_rowid`, at most `limit`; `more` when the page was full.
struct PendingChangePage {
    std::vector<std::pair<std::int64_t, std::string>> rows;
    bool more = false;
};
Result<PendingChangePage> pending_change_paths(Connection& connection, const std::string& project_id,
                                               std::int64_t after_rowid, std::int64_t limit);

// Deletes those of `rowids` (at most 500) that are still pending changes of the project: a change
// reviewed meanwhile is never touched. The number deleted.
Result<std::int64_t> delete_pending_rows(Connection& connection, const std::string& project_id,
                                         std::span<const std::int64_t> rowids);

}  // namespace kestrune::db::queries
