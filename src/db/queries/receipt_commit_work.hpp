// What a ticket's own git command did to committed work: the files its commands changed to what
// a commit holds (a cherry-pick, merge or pull bringing the commit in) or changed away from what
// a commit had just left (a revert undoing it). The receipt names the commits that carry another
// ticket's line; which command it was and whose ticket the commit names the caller reads. A
// command's own commit (a revert's) is read too, as the record stored it.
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

struct CommitWorkChange {
    std::string path;            // "/"-separated
    std::string commit_hash;     // the commit whose content the change met
    std::string commit_message;  // that commit's message, for its ticket line
    std::string command_row;     // the write-ledger row of the ticket's command
    bool same_content = false;   // the change left the commit's content (else: it left the content the commit had made)
    bool committed_later = false;  // the commit row's second is later than the change's (as heard)
};

// The ticket's shell-command changes of the work tree in its window met with every commit row of
// the same file that either holds the change's content or is the file's content the change
// replaced (no working-tree change between the commit and it left other content). Ordered by
// path and commit; at most `limit`.
Result<std::vector<CommitWorkChange>> ticket_changes_meeting_commits(Connection& connection,
                                                                     const std::string& project_id,
                                                                     const std::string& task_id,
                                                                     const std::string& window_start,
                                                                     std::int64_t limit);

// One of the ticket's shell-command changes of the work tree in its window, with the content the
// file held just before it (the previous working-tree row's), for reading git's own history of
// the commits the record has not stored yet.
struct CommandChange {
    std::string path;                        // "/"-separated
    std::string blob_oid;                    // the content the change left
    std::string command_row;                 // the write-ledger row of the ticket's command
    std::optional<std::string> blob_before;  // none: no earlier row, or the file was absent
    std::string timestamp;                   // the change's, as stored
    std::string heard_at;                    // when it was heard; older rows: when stored
};

// Ordered by row; at most `limit`.
Result<std::vector<CommandChange>> ticket_command_changes(Connection& connection, const std::string& project_id,
                                                          const std::string& task_id, const std::string& window_start,
                                                          std::int64_t limit);

// One file of a commit the ticket's session made by its shell command in the ticket's window, as
// the record stored the commit's row of the file, for a commit whose message holds `marker`.
struct CommandCommitFile {
    std::string path;            // "/"-separated
    std::string commit_hash;     // the commit the command made
    std::string commit_message;  // its message, as stored
    std::string command_row;     // the write-ledger row of the command
};

// Ordered by path and commit; at most `limit`.
Result<std::vector<CommandCommitFile>> ticket_command_commit_files(Connection& connection, const std::string& project_id,
                                                                   const std::string& task_id,
                                                                   const std::string& window_start,
                                                                   std::string_view marker, std::int64_t limit);

// The message the record stored for the project's commit `commit_hash`; none when it stored none.
Result<std::optional<std::string>> stored_commit_message(Connection& connection, const std::string& project_id,
                                                         const std::string& commit_hash);

}  // namespace kestrune::db::queries
