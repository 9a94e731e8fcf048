// The change_event rows that nobody is credited with yet (class human_unknown), as a late hook
// report looks for them: one project's changes of one path and content since a time, served by the
// partial index idx_change_event_unattributed; and its deletions since a time, read through the
// time index, so that either lookup stays a short range read however many changes the project
// holds.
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

struct UnattributedChange {
    std::string id;
    std::string source;     // "file_watch" or "manual_sync"
    std::string heard_at;  // when the change was heard (or, before that was kept, stored), canonical
};

// The project's human_unknown changes of `file_path` whose content is `blob_oid`, stored at or after
// `since` (RFC 3339; one that does not parse fails before any database work), newest first, at
// most `limit`.
Result<std::vector<UnattributedChange>> unattributed_changes_since(Connection& connection, std::string_view project_id,
                                                                   std::string_view file_path,
                                                                   std::string_view blob_oid, std::string_view since,
                                                                   std::int64_t limit);

// The project's changes of `file_path` whose content is `blob_oid` credited to a shell command
// (class agent_shell), stored at or after `since`, newest first, at most `limit`: a file write of
// that content reported later explains them better.
Result<std::vector<UnattributedChange>> shell_credited_changes_since(Connection& connection,
                                                                     std::string_view project_id,
                                                                     std::string_view file_path,
                                                                     std::string_view blob_oid, std::string_view since,
                                                                     std::int64_t limit);

// The project's working-tree changes of `file_path` whose content is `blob_oid` credited to git
// (class vcs), stored at or after `since`, newest first, at most `limit`: git was only active near
// a change that a file write of that content reported later explains.
Result<std::vector<UnattributedChange>> git_credited_changes_since(Connection& connection, std::string_view project_id,
                                                                   std::string_view file_path,
                                                                   std::string_view blob_oid, std::string_view since,
                                                                   std::int64_t limit);

// The project's human_unknown changes of `file_path` in the working tree (not of commits), of any
// content, heard from `since` to `until` (both inclusive, RFC 3339; a change heard before `since`
// but stored after it is not among them, one heard by `until` but stored after it is), oldest
// first, at most `limit`; with `git_made_too` its vcs changes as well.
Result<std::vector<UnattributedChange>> unattributed_path_changes_between(Connection& connection,
                                                                          std::string_view project_id,
                                                                          std::string_view file_path,
                                                                          std::string_view since,
                                                                          std::string_view until, std::int64_t limit,
                                                                          bool git_made_too = false);

// The project's working-tree changes of `file_path` (of content `blob_oid`; none: any) heard from
// `since` (and stored since then) to `until` (none: no bound), oldest first, at most `limit`, that
// are credited to an agent's write other than `except_row` which an earlier change of the path
// had already undone: left other content, or deleted it, after that write's report and before the
// change was heard. A write undone once explains the same bytes again no more; a report that names
// the path within the change's window does.
Result<std::vector<UnattributedChange>> changes_credited_to_undone_writes(
    Connection& connection, std::string_view project_id, std::string_view file_path,
    std::optional<std::string_view> blob_oid, std::string_view since, std::optional<std::string_view> until,
    std::string_view except_row, std::int64_t limit);

struct UnattributedContent {
    std::string id;
    std::string source;     // "file_watch" or "manual_sync"
    std::string file_path;  // project-relative
    std::string heard_at;   // when the change was heard (or, before that was kept, stored), canonical
    std::string blob_oid;   // the content it left
};

// The project's human_unknown working-tree changes of any path that left content (no deletion),
// heard from `since` to `until` (both inclusive, RFC 3339) and stored since `since`, oldest first,
// at most `limit`: what a command naming no path may have written while it ran.
Result<std::vector<UnattributedContent>> unattributed_contents_heard_between(Connection& connection,
                                                                            std::string_view project_id,
                                                                            std::string_view since,
                                                                            std::string_view until,
                                                                            std::int64_t limit);

// The project's content-bearing working-tree changes heard from `since` to `until` (inclusive, RFC
// 3339) and stored since `since`, oldest first, at most `limit`, credited to a shell call of a
// session other than `except_session` reported before `since`: what the shell rule may have
// given an ended call that named the path while a later command wrote it.
Result<std::vector<UnattributedContent>> other_sessions_contents_heard_after_their_call(
    Connection& connection, std::string_view project_id, std::string_view since, std::string_view until,
    std::string_view except_session, std::int64_t limit);
// Exposed for the query-plan test.
extern const std::string_view kOtherSessionsContentsHeardAfterTheirCall;

struct UnattributedDeletion {
    std::string id;
    std::string source;     // "file_watch" or "manual_sync"
    std::string file_path;  // project-relative
    std::string heard_at;  // when the change was heard (or, before that was kept, stored), canonical
    std::string change_type = "file_delete";
};

// The project's human_unknown file deletions (of the working tree, not of commits) stored at or
// after `since` (RFC 3339; one that does not parse fails before any database work), oldest first,
// at most `limit`.
Result<std::vector<UnattributedDeletion>> unattributed_deletions_since(Connection& connection,
                                                                       std::string_view project_id,
                                                                       std::string_view since, std::int64_t limit);
// Its statement (?1 project, ?2 canonical bound, ?3 limit), for the tests that hold it to its index.
extern const std::string_view kUnattributedDeletionsSince;

// The project's working-tree changes of any path heard and stored since `since`, oldest first, at
// most `limit`, credited to an agent's write other than `except_row` that an earlier change of
// their path had already undone (as changes_credited_to_undone_writes reads it): for a git command
// that names no path, whose report may explain any of them.
Result<std::vector<UnattributedDeletion>> project_changes_credited_to_undone_writes(Connection& connection,
                                                                                    std::string_view project_id,
                                                                                    std::string_view since,
                                                                                    std::string_view except_row,
                                                                                    std::int64_t limit);
// Its statement (?1 project, ?2 canonical bound, ?3 ledger row, ?4 limit), for the tests that hold it
// to its index.
extern const std::string_view kProjectCreditedToUndoneWrite;

// The working-tree changes stored at or after `since`, oldest first, at most `limit`, credited to a
// shell call other than `except_row` whose git command names the whole work tree: another
// session's call whose report came while this one ran may hold a change this one's git wrote.
Result<std::vector<UnattributedDeletion>> changes_credited_to_other_whole_tree_calls(Connection& connection,
                                                                                     std::string_view project_id,
                                                                                     std::string_view since,
                                                                                     std::string_view except_row,
                                                                                     std::int64_t limit);
// Its statement (?1 project, ?2 canonical bound, ?3 ledger row, ?4 limit), for the tests that hold it
// to its index.
extern const std::string_view kCreditedToOtherWholeTreeCalls;

// The working-tree changes git made (class `vcs`, any change type) stored at or after `since`,
// oldest first: an agent's `git rm`, `git mv`, `git checkout -- .` or `git stash` is git's work to
// the watcher.
Result<std::vector<UnattributedDeletion>> git_changes_since(Connection& connection, std::string_view project_id,
                                                            std::string_view since, std::int64_t limit);

// A commit's deletion of a file that no known call took out of the index when it was stamped (class
// human_unknown, no session): its commit's time, as the row keeps it.
struct UncreditedCommitDeletion {
    std::string id;
    std::string file_path;     // project-relative
    std::string committed_at;  // canonical
};

// The project's uncredited commit deletions committed at or after `since` (RFC 3339; one that does
// not parse fails before any database work), oldest first, at most `limit`: a call reported after
// its commit was stored (`git rm --cached f && git commit`) explains them.
Result<std::vector<UncreditedCommitDeletion>> uncredited_commit_deletions_since(Connection& connection,
                                                                                std::string_view project_id,
                                                                                std::string_view since,
                                                                                std::int64_t limit);
// Its statement (?1 project, ?2 canonical bound, ?3 limit), for the tests that hold it to its index.
extern const std::string_view kUncreditedCommitDeletionsSince;

}  // namespace kestrune::db::queries
