// The reads one receipt build makes of a ticket's own evidence: its session touches, the sessions
// of its change events, its agent-class change events and the trailer events of commits that cite
// it, the topology nodes created in its window, its human comments, the touched lists of other
// tickets' newest receipts and the ticket's hook triggers.
//
// "Covered by an intent" means: a work intent of the ticket names the row's session and its
// declared_at <= the row's time <= its closed_at (open intents have no end). Stored times are
// compared through julianday, so any RFC 3339 form compares right. None of these writes; the caller
// holds the main database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/receipt_inputs.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// The tools whose touches are shell evidence, never file touches of a receipt.
inline constexpr std::string_view kShellToolBash = "Bash";
inline constexpr std::string_view kShellToolGemini = "run_shell_command";

enum class TouchColumn { SessionId, Path };

// One column of the ticket's qualifying touches, in touch order (ts, then insertion): touches at
// or after the window start or on a moved-in path (`moved_in_json`, a JSON array of paths), by a
// tool other than the shell tools, by a session an intent of the ticket covered at that moment.
Result<std::vector<std::string>> touch_column_rows(Connection& connection, TouchColumn column,
                                                   const std::string& project_id, const std::string& task_id,
                                                   const std::string& window_start, const std::string& moved_in_json);

// The sessions of the ticket's change events in its window, in event order (timestamp, rowid),
// repeats kept: events matched to the ticket with an agent class, or by a session an intent of the
// ticket covered at the event's time.
Result<std::vector<std::string>> change_event_session_rows(Connection& connection, const std::string& project_id,
                                                           const std::string& task_id, const std::string& window_start,
                                                           const std::string& moved_in_json);

// A change event as the receipt reads it, with its rowid for de-duplication and ordering.
struct TicketChangeRow {
    std::int64_t rowid = 0;
    std::string file_path;
    std::optional<std::string> old_file_path;
    std::string change_type;
    std::optional<std::string> git_commit_hash;
    std::optional<std::string> commit_message;
    std::string timestamp;
    std::optional<std::int64_t> diff_insertions;
    std::optional<std::int64_t> diff_deletions;
};

// The ticket's agent-class events (agent, agent_shell, trailer) in its window, newest first
// (timestamp, rowid), at most `limit`.
Result<std::vector<TicketChangeRow>> ticket_agent_change_rows(Connection& connection, const std::string& project_id,
                                                              const std::string& task_id,
                                                              const std::string& window_start,
                                                              const std::string& moved_in_json, std::int64_t limit);

// The "trailer" events of one commit at or after the window start, in insertion order.
Result<std::vector<TicketChangeRow>> commit_trailer_change_rows(Connection& connection, const std::string& project_id,
                                                                const std::string& commit_hash,
                                                                const std::string& window_start);

// The ticket's commits below are those of `ticket_commits_json` (a JSON array of commit hashes):
// the commits whose message attributes them to the ticket. A commit without the ticket's line is
// nobody's ticket, whoever's work it carries.

// The files ("/"-separated, byte order, each once) of the ticket's commits in its window that
// carry the developer's change (class `human_unknown`): committed with the ticket, written by none
// of its sessions. At most `limit`.
Result<std::vector<std::string>> committed_paths_of_other_actors(Connection& connection, const std::string& project_id,
                                                                 const std::string& task_id,
                                                                 const std::string& window_start,
                                                                 const std::string& ticket_commits_json,
                                                                 std::int64_t limit);

// A change that may have thrown away another actor's uncommitted change of the same file lying
// beneath it, at any depth (the developer's line under another session's under the ticket's
// `git checkout -- .`): the ticket's own shell command or file write, or a change credited to no
// session heard while one of the ticket's shell calls ran (a `make reset` that names no path). It
// may have thrown that change away (`git checkout -- .`, `git stash`, `git reset --hard`, a
// `sed -i` or an Edit taking the other actor's line out) or edited the file beside it (`sed -i`,
// an append); which, the caller judges from what it left.
struct DiscardCandidate {
    std::string path;                     // "/"-separated
    std::string task_id;                  // the other session's ticket; empty: none, or the developer's
    std::int64_t rowid = 0;               // the ticket's change
    std::string change_type;              // of the ticket's change
    std::optional<std::string> blob_oid;  // the content the ticket's change left
    std::optional<std::string> command_ref;  // the ledger row of the shell call that made it
    std::string timestamp;                   // when the ticket's change was stored (RFC 3339)
    std::optional<std::string> replaced_blob_oid;  // the content the other actor's change left
    // What the file held before the other actor's change (none: nothing recorded, or absent).
    std::optional<std::string> blob_before_theirs;
    std::string replaced_timestamp;  // when the other actor's change was stored (RFC 3339)
    // What the file held right before the ticket's change (none: nothing recorded, or absent).
    std::optional<std::string> held_blob_oid;
    // How many changes down the other actor's lies: 1 right beneath the ticket's change.
    std::int64_t depth = 1;
    // The ticket's change is one credited to no session, heard while the call ran.
    bool heard_during_call = false;
    bool operator==(const DiscardCandidate&) const = default;
};

// A candidates query's answer: its rows, at most the limit asked for; when the limit cut them,
// the files (each once, byte order) of the candidates past it that no listed row names.
struct DiscardCandidates {
    std::vector<DiscardCandidate> rows;
    std::vector<std::string> paths_past_limit;
};

// The candidates over the developer's uncommitted changes (of class `human_unknown`, or git's
// verdict without a commit, of the work tree), at most `max_depth` changes down, down to the
// file's last commit or the change that left what the ticket's change left; by path, row and
// depth. At most `limit`.
Result<DiscardCandidates> discard_candidates_of_the_developer(Connection& connection, const std::string& project_id,
                                                              const std::string& task_id,
                                                              const std::string& window_start, std::int64_t max_depth,
                                                              std::int64_t limit);

// The same over other agent sessions' uncommitted changes (not of the session whose call it was),
// each with that work's ticket (empty: none), by path, ticket, row and depth.
Result<DiscardCandidates> discard_candidates_of_other_sessions(Connection& connection, const std::string& project_id,
                                                               const std::string& task_id,
                                                               const std::string& window_start, std::int64_t max_depth,
                                                               std::int64_t limit);

// The commits (each once) of the rows the project's record stored after the change of `rowid`.
Result<std::vector<std::string>> commits_recorded_after(Connection& connection, const std::string& project_id,
                                                        std::int64_t rowid);

// The files ("/"-separated, byte order, each once) of the ticket's working-tree changes in its
// window that a commit row stored after the change carries (whoever committed it). At most `limit`.
Result<std::vector<std::string>> paths_committed_after_work(Connection& connection, const std::string& project_id,
                                                            const std::string& task_id, const std::string& window_start,
                                                            std::int64_t limit);

// A file and a content of it (none: nothing recorded, or absent).
struct PathBlob {
    std::string path;
    std::optional<std::string> blob_oid;
    bool operator==(const PathBlob&) const = default;
};

// Each file ("/"-separated) the ticket changed in its window outside commits, with what it held
// before the ticket's first such change of it, by path. At most `limit`.
Result<std::vector<PathBlob>> content_before_work(Connection& connection, const std::string& project_id,
                                                  const std::string& task_id, const std::string& window_start,
                                                  std::int64_t limit);

// The files ("/"-separated) of the ticket's commits in its window that carry another session's
// work, each with that work's ticket (empty: none), ordered by path and ticket. At most `limit`.
Result<std::vector<PathTicket>> committed_paths_of_other_sessions(Connection& connection, const std::string& project_id,
                                                                  const std::string& task_id,
                                                                  const std::string& window_start,
                                                                  const std::string& ticket_commits_json,
                                                                  std::int64_t limit);

struct TopologyNodeFileRow {
    std::string kind;
    std::string name;
    std::optional<std::string> qualifier;
    std::string source_file;  // as stored
};

// Route, handler, table and ipc_command nodes with a source file, created at or after the window
// start or on a moved-in path; ordered by kind, name, qualifier.
Result<std::vector<TopologyNodeFileRow>> window_topology_rows(Connection& connection, const std::string& project_id,
                                                              const std::string& window_start,
                                                              const std::string& moved_in_json);

// The bodies of the task's human comments, oldest first (created_at, then insertion).
Result<std::vector<std::string>> human_comment_bodies(Connection& connection, const std::string& task_id);

// `touched_json` of the newest receipt of each other ticket of the project, the `limit` most
// recently built first.
Result<std::vector<std::string>> other_tickets_latest_touched_json(Connection& connection,
                                                                   const std::string& project_id,
                                                                   const std::string& task_id, std::int64_t limit);

}  // namespace kestrune::db::queries
