#include "services/changes/unchanged_rewrite.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "db/queries/change_contents.hpp"
#include "db/queries/change_events.hpp"
#include "db/queries/repo_cursor.hpp"
#include "services/changes/provenance.hpp"
#include "util/time.hpp"

namespace kestrune::services::changes {

namespace {
constexpr std::string_view kDeleted = "file_delete";

// Whether the record saw a commit naming HEAD's blob at the path before the write: one from the
// commit it last observed back along first parents while the path kept that blob (HEAD's own
// commit, or an older one when a newer commit is younger than one git poll and not yet seen), none
// of whose files was recorded at or after the write. Then the bytes were there before the write
// and no commit holds an edit committed at once. The observed commit is not the only one to ask:
// behind a busy consumer, a commit of another file made just before the write is stored after the
// write was heard, while its parent, seen long before, held the same blob.
Result<bool> blob_seen_before_write(db::Connection& connection, const monitor::WatchedChange& change) {
    auto observed = db::queries::observed_head(connection, change.project_id);
    if (!observed) return fail(observed.error());
    if (!*observed) return false;
    const auto& keeping = change.commits_keeping_head_blob;
    std::vector<std::string> candidates(std::ranges::find(keeping, **observed), keeping.end());
    if (candidates.empty() && **observed == change.head_commit) candidates.push_back(**observed);
    const auto written = parse_change_timestamp(change.detected_at);
    if (!written) return false;
    const auto since =
        util::time::format_rfc3339_millis(std::chrono::time_point_cast<util::time::Clock::duration>(*written));
    for (const auto& commit : candidates) {
        auto later = db::queries::commit_recorded_since(connection, change.project_id, commit, since);
        if (!later) return fail(later.error());
        if (!*later) return true;
    }
    return false;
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
