// What a change's diff is made from: the stored change's path, kind, commit and the git blob id of
// the content it left, and the change of the same path recorded just before it.
//
// Constant SQL with bound values only; the caller holds the main database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct ChangeContentRefs {
    std::string project_id;
    std::string timestamp;
    std::string change_type;  // file_add, file_modify, file_delete, file_rename
    std::string file_path;
    std::optional<std::string> old_file_path;
    std::optional<std::string> git_commit_hash;
    std::optional<std::string> blob_oid;  // none when the recorder had no content id
    std::optional<std::string> file_path_raw;  // the name's own bytes when they are not UTF-8
};

Result<std::optional<ChangeContentRefs>> select_change_content_refs(Connection& connection, const std::string& id);

struct EarlierChange {
    std::string change_type;
    std::optional<std::string> blob_oid;
};

// The project's newest change of `file_path` stamped before `before` (a stored timestamp).
Result<std::optional<EarlierChange>> select_change_before(Connection& connection, const std::string& project_id,
                                                          const std::string& file_path, const std::string& before);

// The project's working-tree change of `file_path` (not a commit's) stored last, whatever its
// timestamp says.
Result<std::optional<EarlierChange>> select_last_worktree_change(Connection& connection, const std::string& project_id,
                                                               const std::string& file_path);

// The newest working-tree change of `path` ("/"-separated) stored after the path's last commit
// row other than `commit_hash`'s: what the record holds of the file since it was last committed.
struct WorktreeChange {
    std::string id;
    std::string provenance_class;
    std::optional<std::string> session_id;
    std::optional<std::string> matched_task_id;
    std::optional<std::string> provenance_ref;
    std::optional<std::string> blob_oid;  // the content the change left
    std::string heard_at;                  // when it was heard (RFC 3339); older rows: when stored
};
// With `earlier`, the newest such change stored before the change `before_id` that left `blob_oid`.
struct EarlierLeaving {
    std::string before_id;
    std::string blob_oid;
};
Result<std::optional<WorktreeChange>> worktree_change_since_last_commit(
    Connection& connection, const std::string& project_id, const std::string& path, const std::string& commit_hash,
    const std::optional<EarlierLeaving>& earlier = std::nullopt);

// The newest working-tree change of `path` ("/"-separated), whatever commit rows were stored after
// it: the commits of one poll are stored together, after the changes made between them.
Result<std::optional<WorktreeChange>> newest_worktree_change(Connection& connection, const std::string& project_id,
                                                             const std::string& path);

// A commit's file row stamped without a session (`unverified_class`, or `others_class`: taken
// for another actor's content while the change it carries was nobody's yet) that carries the
// content of the working-tree change `change_event_id`, where no other working-tree change of the
// path lies between the two rows: the change the commit took, whichever of them was stored first.
// With the change as it stands now.
struct CommitTakingChange {
    std::string commit_row_id;
    std::string committed_at;  // the commit row's timestamp, as stored
    WorktreeChange change;
    std::optional<std::string> commit_ticket;  // the commit row's ticket
    std::string commit_hash;
};
inline constexpr std::int64_t kMaxCommitsTakingChange = 8;
Result<std::vector<CommitTakingChange>> commits_taking_change(Connection& connection, const std::string& change_event_id,
                                                              std::string_view unverified_class,
                                                              std::string_view others_class);
// The same commit rows stamped with the session and reference the change held before its stamp
// was corrected (they were stamped from it): a late report's correction reaches them too.
Result<std::vector<CommitTakingChange>> commits_taking_change_stamped_as(Connection& connection,
                                                                         const std::string& change_event_id,
                                                                         const std::string& session_id,
                                                                         const std::string& provenance_ref);

// A change that a shell command (a `git stash` credited to it) or git with no command known (the
// developer's `git stash`) put away: the change of the path that left `blob_oid` just before
// that one, and the command's ledger row. Asked for the path's newest working-tree change other
// than `except_id` (the change being stamped).
struct PutAwayChange {
    WorktreeChange before;
    std::optional<std::string> command_row;  // the write-ledger row of the command's change; none: git's own
};
Result<std::optional<PutAwayChange>> change_put_away_before(Connection& connection, const std::string& project_id,
                                                            const std::string& file_path, const std::string& blob_oid,
                                                            const std::string& except_id);

}  // namespace kestrune::db::queries
