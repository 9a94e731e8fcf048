#include "services/changes/unchanged_rewrite.hpp"

#include "db/queries/change_contents.hpp"

namespace kestrune::services::changes {

namespace {
constexpr std::string_view kDeleted = "file_delete";
}  // namespace

Result<bool> rewrite_left_content_as_it_was(db::Connection& connection, const monitor::WatchedChange& change) {
    if (change.git_commit_hash || change.source == monitor::kSourceGitCommit) return false;
    if (change.change_type != monitor::ChangeType::FileModify || !change.blob_oid || change.blob_oid->empty()) {
        return false;
    }
    auto last = db::queries::select_last_worktree_change(connection, change.project_id, change.file_path);
    if (!last) return fail(last.error());
    if (*last) return (*last)->change_type != kDeleted && (*last)->blob_oid == change.blob_oid;
    return change.head_blob_oid == change.blob_oid;
}

}  // namespace kestrune::services::changes
