// Files an agent deleted with a shell command (`rm -rf examples/celery`). The command's ledger row
// carries no file, and the hook reports it only after the files are gone, so the recorder keeps
// the paths the command deletes beside the row (project-relative, as the risk scanner reads them
// from the command). A deletion of such a path, or of a file anywhere under such a folder, stored
// within the late-report window before or after the call's report, is that call's: class
// agent_shell with the ledger row as reference, stamped like any credited change (so its session
// and ticket are the row's). Whichever reaches the database first, the other one credits: the
// report credits the deletions already stored, and a deletion stored later finds the report when
// it is stamped.
//
// When calls of several sessions name the path within the window, none is credited (who deleted
// it cannot be told); of one session's calls the one nearest in time is. A change git made is
// credited only to a call whose command rewrites through git (the agent's `git rm` is git's work
// to the watcher); so is one credited to an agent's write that a later change of the path had
// undone (the same bytes again, written by git while the call ran), and so is one credited to
// another whole-tree git call whose span held it (a late report stretches an ended call's span):
// git lets one command at a time write the work tree, so the call that began last takes it. Any
// other change already credited to an agent, a commit's file, and, for other calls, any change but
// a deletion are never touched. Runs on the caller's connection under its hold of the main lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/ledger_deletions.hpp"
#include "db/queries/write_ledger.hpp"
#include "services/changes/provenance.hpp"
#include "services/changes/provenance_rules.hpp"
#include "util/time.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::changes {

// The stored deletions one report credits at most: each is a stamp under the hook call's hold of
// the lock, and a folder of more files than this is no source folder an agent trims by hand.
inline constexpr std::int64_t kMaxDeletionCredits = 5000;

// The target of a git command that puts back the whole work tree (`git stash`, `git reset --hard`).
// It covers only changes git made: a command that resets everything says nothing of who else
// deleted a file meanwhile.
inline constexpr std::string_view kWholeWorkTree = ".";
// The target of a bare `git clean -f`: every untracked file, so every deletion near the call (git
// keeps no record of removing a file it never tracked).
inline constexpr std::string_view kUntrackedFiles = "./";

// True when deleting `target` removes `path`: the same path, or `path` lies under the folder.
bool deletion_covers(std::string_view target, std::string_view path);

// Of `deletions`, the call that deleted `path` at `at`: among those within the late-report window
// of `at` that cover it, the nearest in time when they are all of one session; none otherwise.
// Whole-work-tree targets count only for a change git made (`git_made`).
std::optional<db::queries::LedgerDeletion> deleting_call(const std::vector<db::queries::LedgerDeletion>& deletions,
                                                         std::string_view path, UtcTime at, bool git_made = false);

// A shell call just stored in the write ledger with the paths its command deletes.
struct ReportedDeletions {
    std::string_view ledger_row_id;
    std::string_view project_id;
    std::string_view ts;  // the time of the call, RFC 3339
    const std::vector<std::string>& paths;
    bool by_git = false;  // the command rewrites through git (`git rm`, `git stash`): git's changes may be its
};

// Keeps the paths beside the row and credits the deletions of them already stored; answers how
// many. Errors: a `ts` that is not RFC 3339, or the database's; either way nothing is kept or
// credited.
Result<std::size_t> record_shell_deletions(db::Connection& connection, const ReportedDeletions& reported);

// The verdict for a deletion of `path` observed at `at` that a reported shell call explains, for
// the stamping of a deletion stored after the report.
Result<std::optional<ProvenanceVerdict>> shell_deletion_verdict(db::Connection& connection, std::string_view project_id,
                                                                std::string_view path, UtcTime at);
// The call that took `path` out of the index alone (`git rm --cached`), for a commit made at
// `committed` that deletes it while the work tree still holds the file: no change of the work
// tree says who did it, so the newest call before the commit whose git command deletes the path
// does, when it was reported after `after` (the path's newest working-tree change, if any) and
// within kIndexDeletionReach of the commit.
inline constexpr std::chrono::hours kIndexDeletionReach{1};
Result<std::optional<ProvenanceVerdict>> index_deletion_verdict(db::Connection& connection, std::string_view project_id,
                                                                std::string_view path, UtcTime committed,
                                                                std::optional<UtcTime> after);
// The same for any change git made (a deletion, a file put back, a rename): only a call whose own
// command rewrites through git explains it.
Result<std::optional<ProvenanceVerdict>> git_change_verdict(db::Connection& connection, std::string_view project_id,
                                                              std::string_view path, UtcTime at);
// When a reported call began and when it was reported: the report's time less its reported
// duration. None for a call reported without a duration (its start is not known) or with an
// unreadable time.
struct ReportedSpan {
    util::time::Clock::time_point began;
    util::time::Clock::time_point reported;
};
std::optional<ReportedSpan> reported_span(const db::queries::WriteLedgerEntry& call);

// The call whose git command writes the whole work tree from history (`read-tree -u`, a merge, a
// patch) and whose reported start and end enclose the moment `at` a change of `path` was heard:
// such a command names no path, so only its span says which of git's writes were its own. For a
// change of content HEAD holds that nothing else explains: judged behind a busy consumer, after
// another ticket's `commit -a` stored the file's blob again, git's own write reads as a typist's.
Result<std::optional<ProvenanceVerdict>> whole_tree_writer_verdict(db::Connection& connection,
                                                                    std::string_view project_id,
                                                                    std::string_view path, UtcTime at);

}  // namespace kestrune::services::changes
