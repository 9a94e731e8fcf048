// A late report corrects an earlier guess. An agent's hook may report a write only after the file
// watcher's quiet window has passed and the change is already stored as nobody's (human_unknown).
// When the write's ledger row is stored, the changes of the same project, path and content stored
// in the window before it that are still credited to nobody are credited to that write: the agent
// class with the ledger row as reference, through the same verdict storing and stamping a change
// credited at its insert goes through (so its session and ticket are the ledger row's).
//
// A change of other content, or one already credited to anyone (an agent, git, …), is never
// touched, but for git's guess of a change made while the agent's call ran (git merely active
// near it). Runs on the caller's connection, under its hold of the main lock and inside its
// transaction, so the ledger row and the corrections land together.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::changes {

// How long before the report a change it explains may have been stored.
inline constexpr std::chrono::seconds kLateReportWindow{10};
// The newest changes credited to one report at most: a file rewritten with the same bytes many
// times within the window still costs one short step of the hook call.
inline constexpr std::int64_t kMaxLateCredits = 32;

// A file write just stored in the write ledger.
struct ReportedWrite {
    std::string_view ledger_row_id;
    std::string_view project_id;
    std::string_view path;      // as the ledger stores it
    std::string_view blob_oid;  // the content after the write
    std::string_view ts;        // the time of the call, RFC 3339
    std::string_view session_id = {};  // the writing session; empty: not known
};

// Credits the changes the write explains and answers how many: those credited to nobody, those
// credited to a shell command that only named the path (a file write of the very content explains
// a change before any shell command does), and those credited to git stored after the session's
// report before this one (git was only active near the write: the agent made its call after that
// report). Errors: a `ts` that is not RFC 3339, or the database's; either way no change is touched.
Result<std::size_t> credit_late_reported_write(db::Connection& connection, const ReportedWrite& write);

// The changes stored before one shell row a call reports, per path it names.
inline constexpr std::int64_t kMaxLateShellCredits = 32;

// A shell call just stored in the write ledger, with the paths it names (its session touches and
// the file writes of the same call).
struct ReportedShell {
    std::string_view ledger_row_id;
    std::string_view project_id;
    std::string_view ts;  // the time of the call, RFC 3339
    const std::vector<std::string>& paths;
    // The command commits: a change of a named path credited to git (HEAD held it once the
    // commit was made) is the command's write too.
    bool commits = false;
    // How long the call ran before `ts`, when its start was reported: a change of a named path
    // heard in that span is the command's even when credited to git (git was only active near
    // it, a `git status` just before).
    std::optional<std::int64_t> duration_ms = std::nullopt;
    // Paths the command wrote through git over whatever they held (`git stash push -- f`, `git diff
    // f | git apply -R`): a change of one is the command's only when heard while the call ran (its
    // start reported), whatever git's witness guessed; the developer's edit stored just before
    // the call is not its.
    const std::vector<std::string>* while_running = nullptr;
    // A command that writes the whole work tree from history naming no path (`git diff | git apply
    // -R`, a merge): HEAD's blob by project-relative path of the files changed since the call
    // began. A change of one to that content credited to nobody and heard while the call ran (its
    // start reported) is the command's, as the stamping of a change stored after the report finds.
    const std::map<std::string, std::string>* whole_tree_head_blobs = nullptr;
    // When each file of `whole_tree_head_blobs` and `put_back_blobs` last changed: one changed
    // after the call began, to the content the command wrote, was written by it even when the shell
    // rule gave it to another session's call that had ended.
    const std::map<std::string, std::chrono::system_clock::time_point>* changed_at = nullptr;
    // A command that writes paths it names over what they held: the blob it wrote them from (HEAD's,
    // the index's, a named commit's) by project-relative path of their files changed since the call
    // began.
    const std::map<std::string, std::string>* put_back_blobs = nullptr;
};

// The shell rule applied once more now that the row exists: each change of a named path still
// credited to nobody (or to git, for a command that commits) and heard inside the shell window
// around the row (5 minutes before it to 0.5 s after), or credited to git and heard while the
// call ran, takes the rule's verdict, as it would have had the row been stored first; so does each
// change of `whole_tree_head_blobs` to HEAD's content, by the whole-tree writer's rule (the
// command's deletion targets, naming the whole work tree, are kept before this), and each such
// change, or change of `put_back_blobs` to the blob there, heard while the call ran that the
// shell rule gave to another session's call reported before this one began, when `changed_at`
// says the file changed after it began.
// Answers how many were credited. Errors: a `ts` that is not RFC 3339, or the database's; either way no change
// is touched.
Result<std::size_t> credit_late_reported_shell(db::Connection& connection, const ReportedShell& shell);

}  // namespace kestrune::services::changes
