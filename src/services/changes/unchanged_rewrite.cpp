#include "services/changes/unchanged_rewrite.hpp"

#include <algorithm>

#include "db/queries/change_contents.hpp"
#include "db/queries/change_events.hpp"
#include "db/queries/repo_cursor.hpp"
#include "services/changes/provenance.hpp"
#include "util/time.hpp"

namespace kestrune::services::changes {

namespace {
constexpr std::string_view kDeleted = "file_delete";

// The commit the record last observed named the same blob at the path as HEAD does (HEAD's own
// commit, or an older one when a newer commit is younger than one git poll and not yet seen), and
// none of its files was recorded at or after the write: the commit is older than the write, so the
// bytes were there before it and it does not hold an edit committed at once.
Result<bool> blob_seen_before_write(db::Connection& connection, const monitor::WatchedChange& change) {
    auto observed = db::queries::observed_head(connection, change.project_id);
    if (!observed) return fail(observed.error());
    if (!*observed) return false;
    const bool kept_since = *observed == change.head_commit ||
                            std::ranges::find(change.commits_keeping_head_blob, **observed) !=
                                change.commits_keeping_head_blob.end();
    if (!kept_since) return false;
    const auto written = parse_change_timestamp(change.detected_at);
    if (!written) return false;
    auto later = db::queries::commit_recorded_since(
        connection, change.project_id, **observed,
        util::time::format_rfc3339_millis(std::chrono::time_point_cast<util::time::Clock::duration>(*written)));
    if (!later) return fail(later.error());
    return !*later;
}
}  // namespace

Result<bool> rewrite_left_content_as_it_was(db::Connection& connection, const monitor::WatchedChange& change) {
    if (change.git_commit_hash || change.source == monitor::kSourceGitCommit) return false;
    if (change.change_type != monitor::ChangeType::FileModify || !change.blob_oid || change.blob_oid->empty()) {
        return false;
    }
    auto last = db::queries::select_last_worktree_change(connection, change.project_id, change.file_path);
    if (!last) return fail(last.error());
    if (*last) return (*last)->change_type != kDeleted && (*last)->blob_oid == change.blob_oid;
    if (change.head_blob_oid != change.blob_oid) return false;
    // A walk's change (the re-sync after a restart) comes with no commit: the walk recorded the
    // commits made meanwhile before it compared the files, so HEAD's blob is what the file held.
    if (!change.head_commit) return true;
    return blob_seen_before_write(connection, change);
}

}  // namespace kestrune::services::changes
