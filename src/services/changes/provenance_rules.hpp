// The provenance rules: who made an observed file change, from three witnesses tried in order —
// the write ledger's file writes (same path, same content), the ledger's shell rows around the
// change's time (tied to the path by the same tool call or a shell touch), and the
// version-control witness with the repository's HEAD. Run under the caller's hold of the main
// database lock; the repository handle belongs to the calling thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "services/changes/provenance.hpp"
#include "services/monitor/watched_change.hpp"
#include "services/vcs/git_support.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::services::vcs {
class VcsWitness;
}

namespace kestrune::services::changes {

struct ProvenanceVerdict {
    std::optional<std::string> provenance_ref;  // ledger row id (agent, agent_shell) or HEAD commit (vcs)
    std::optional<std::string> session_id;
    std::optional<std::string> task_id;
    ProvenanceClass cls = ProvenanceClass::HumanUnknown;
};

// Shell rows count from 0.5 s before the change to 5 min after it (and only while the command ran:
// its reported duration, or since the session's previous report when it reported none).
inline constexpr std::int64_t kShellWindowBeforeMs = 500;
inline constexpr std::int64_t kShellWindowAfterMs = 300'000;
// Files larger than this are never hashed.
inline constexpr std::uintmax_t kFileHashLimit = 4 * 1024 * 1024;

Result<ProvenanceVerdict> apply_provenance_rules(db::Connection& connection, const monitor::WatchedChange& change,
                                                 const vcs::VcsWitness* witness, git_repository* repository);

// Rule 1 alone: the agent file write that left `content` at the change's path (of several, the
// one of the change's own work tree, else the newest); none when no write did, or when a
// working-tree change stored after that write left the path without that content (deleted, or
// other content: a revert). Also asked when a change is stored, for a write reported after the
// change's verdict was taken.
Result<std::optional<ProvenanceVerdict>> agent_file_write_rule(db::Connection& connection,
                                                               const monitor::WatchedChange& change,
                                                               const std::string& content);

// Rule 2 alone: the shell row of one session, stamped around the change and naming its path, that
// explains it; none otherwise (an unreadable change time included). Also asked when a shell row
// is stored, for the changes stored before it, and when a change is stored, for a row reported
// after the change's verdict was taken.
Result<std::optional<ProvenanceVerdict>> agent_shell_rule(db::Connection& connection,
                                                          const monitor::WatchedChange& change);

// Rule 2 where the found call's reported start and end enclose the change: that call wrote it,
// whatever git did just before (a `git status` refreshing the index, then a rewrite that leaves
// HEAD's content), so it explains a change git's activity was guessed to explain. None otherwise.
Result<std::optional<ProvenanceVerdict>> enclosing_shell_rule(db::Connection& connection,
                                                              const monitor::WatchedChange& change);

// Whether git was active when the change happened: at its read, or as early as the watcher's
// `detected_after` when the watcher read it late behind a backlog. False for an unreadable time.
bool vcs_active_for_change(const vcs::VcsWitness& witness, const monitor::WatchedChange& change);

// The regular file's current bytes, when at most `kFileHashLimit`; none otherwise.
std::optional<std::string> read_hashable_file(const std::filesystem::path& path);
// The git blob id of the regular file's current bytes (at most `kFileHashLimit`); none otherwise.
std::optional<std::string> hash_file_blob_id(const std::filesystem::path& path);
// The blob id at `path` ("/"-separated) in `tree`; none when missing or not a blob.
std::optional<std::string> blob_oid_at(git_repository* repository, git_tree* tree, const std::string& path);
// True when `absolute` is the repository's working file `relative` and git, looking at it (it is not
// marked assume-unchanged or skip-worktree), reports it unchanged.
bool worktree_file_matches_head(git_repository* repository, const std::filesystem::path& absolute,
                                const std::string& relative);

}  // namespace kestrune::services::changes
