// The shell command risk scan: for every risk action an agent's command holds (git force pushes,
// publishes, deploys, recursive deletes …), whether it stays risky or can be dismissed, and why.
// Heredoc bodies nothing executes are data; units that only read, actions named only inside
// quotes, and recursive deletes inside the session's worktrees are let go. A command the scan
// cannot read with certainty (a substitution, unusual quoting, a compound statement, a malformed
// heredoc, a suspicious character, a pattern that gave up) is opaque: everything in it stays risky.
//
// No state between calls; the shared patterns are compiled once and read concurrently, so hook
// requests may scan at the same time. `root_folders` is called at most once, on the calling thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/risk/dismissal.hpp"
#include "services/utterance_scan/command_utterances.hpp"

namespace kestrune::services::risk {

// Callers pass at most this many bytes of a command (see `cut_command_for_scan`).
inline constexpr std::size_t kMaxScannedCommandBytes = 16'384;

struct RiskyUtterance {
    std::string span;
    std::vector<std::string> paths;
    bool span_cut = false;
    utterance_scan::UtteranceClass utterance_class = utterance_scan::UtteranceClass::RiskAction;
};

struct DismissedUtterance {
    std::string span;
    RiskNoteReason reason = RiskNoteReason::NotHead;
};

struct RiskScanResult {
    std::vector<RiskyUtterance> risky;
    std::vector<DismissedUtterance> dismissed;
    ScanMode mode = ScanMode::Opaque;  // how the command was read; Opaque dismisses nothing
};

// Every span in the result went through `redact`. Never fails; a blank command gives two empty
// lists. Bytes that are not UTF-8 are read as U+FFFD (outside quotes that makes the command opaque).
RiskScanResult scan_shell_command_risk(std::string_view command, const RootFolders& root_folders,
                                       const utterance_scan::UtteranceRedactor& redact);

// The first kMaxScannedCommandBytes bytes, the cut moved back to the start of a character.
std::string_view cut_command_for_scan(std::string_view command);

// What a reader of the repository knows of it, for the path readings below: whether a path, seen
// from the folder the line starts in, names a file or a folder of HEAD or of the index. Given it,
// they leave out a git unit that git refuses whole for a pathspec naming nothing it knows
// (`checkout`, `restore`, `stash push`, `rm` without `--ignore-unmatch`; what is written from a
// commit is checked against the commit, which this does not read), and a unit told where its
// repository is and not where its work tree is (`GIT_DIR=../.git git checkout -- f`), which takes
// the folder it runs in for its top: `git_discarded_pathspecs` reads it against the repository.
// Without it they name such a unit's paths as written (the disk paths git writes, when the
// repository holds them below that top).
using KnownPath = std::function<bool(std::string_view path)>;

// The paths a command deletes (rm, del, erase, unlink, Remove-Item, git rm/mv, find -delete),
// each once, in order of first appearance, seen from the folder the command starts in.
// Deliberately crude: option values and redirection words after the command count as paths.
// A `git rm` whose pathspecs git reads as patterns is left out: it is in `git_discarded_pathspecs`.
std::vector<std::string> deleted_paths_in_command(std::string_view command, const KnownPath& known = {});

// True when a unit of the command rewrites files through git: deletes or moves them (`git rm`,
// `git mv`), puts committed content back over uncommitted work (`git checkout -- PATH`,
// `git restore`, `git stash`, `git reset --hard`, `git clean -f`) or writes the work tree from
// history (see `writes_from_git_history`). What it changes the watcher sees as git's work, though
// the command's author did it.
bool rewrites_with_git(std::string_view command);

// True when a unit of the command writes the work tree from commits, a patch or a stash:
// `git revert`, `cherry-pick`, `merge`, `pull`, `rebase`, `am`, `apply`, `stash pop`/`apply`, a
// checkout or switch of a branch, `checkout <commit> -- path`, `restore --source`, `read-tree -u`.
// Files it leaves differing from HEAD (conflict markers, a patch applied, a stash put back, an
// older commit's content) are no git checkout's content, yet its author's.
bool writes_from_git_history(std::string_view command);

// True when a unit of the command writes named paths from a commit over whatever they hold
// (`git checkout <commit> -- path`, `git restore --source=<commit>`): unlike a merge or a patch,
// git runs it over local changes, which it throws away.
bool overwrites_from_git_history(std::string_view command);

// True when a unit of the command writes the work tree from history told to throw local changes
// away (`git read-tree --reset -u`, `switch --discard-changes` or `-f`, `checkout -f` of a branch):
// git runs it over uncommitted work, which it throws away.
bool forces_git_history_over_local_changes(std::string_view command);

// True when a unit of the command puts work away in a stash (`git stash`, `push`, `save`), which
// a later `git stash pop` or `apply` brings back.
bool stashes_with_git(std::string_view command);

// True when a unit of the command commits (`git commit`, `--amend` too). A file the command
// wrote before it is the command's work that HEAD then holds, not a file git wrote.
bool commits_with_git(std::string_view command);

// True when a unit of the command may make commits of its own: `git commit`, `revert`,
// `cherry-pick` and `merge` (unless told not to commit or to squash), `pull` (unless squashing),
// `rebase`, `am`. Git's other
// writers of the work tree (`apply`, `restore --source`, `read-tree -u`, a switch, a stash put
// back) make none: a commit made after them is some later command's.
bool makes_commits_with_git(std::string_view command);

// True when a unit of the command may make a commit of a single parent: any maker above but
// `merge`, whose commit has two parents or more (a fast-forward makes none).
bool makes_single_parent_commits_with_git(std::string_view command);

// True when a unit of the command puts a stash back (`git stash pop`, `git stash apply`).
bool restores_stash_with_git(std::string_view command);
// True when a unit of the command undoes commits (`git revert`).
bool reverts_with_git(std::string_view command);

// The patch files the command's `git apply` units are given, named or on standard input (`<`, or
// the files a `cat` before it pipes in), seen from the folder the command starts in, in order.
std::vector<std::string> git_applied_patches(std::string_view command);

// True when a unit of the command applies a patch to the work tree (`git apply`, no dry run).
bool applies_patch_with_git(std::string_view command);

// Whether a git unit writes every file the index holds below its folder (`git checkout-index -a`):
// which files those are only the index tells.
bool checks_out_whole_index_with_git(std::string_view command);

// Whether a git unit applies a patch in reverse (`git diff f | git apply -R`): it takes a change
// out of the work tree again, over whatever the file holds, rather than bringing one in.
bool reverses_patch_with_git(std::string_view command);

// The paths the command's units write from a commit over whatever they hold (`checkout <commit>
// -- path`, `restore --source`), seen from the folder the command starts in, in order.
std::vector<std::string> git_overwritten_paths(std::string_view command);

// What the command's git units that write named paths over what they held write them from, each
// once, in order: the commit or tree as written (`checkout <commit> -- f`, `restore --source=<commit>
// f`; "HEAD" for those that put HEAD back: `stash push -- f`, `restore -SW f`, `checkout --ours f`),
// or none for the index (`checkout -- f`, `restore f`, `checkout-index f`). Deleters name none.
std::vector<std::optional<std::string>> git_put_back_sources(std::string_view command);

// The folders the command's `git read-tree -u --prefix=<folder>` units write into, as written:
// relative to the top of the work tree, wherever in it git runs.
std::vector<std::string> git_read_tree_prefixes(std::string_view command);

// The word for every untracked file of the work tree: what a bare `git clean -f` removes.
inline constexpr std::string_view kUntrackedFilesWord = "./";
// The word for the whole work tree: what a bare `git stash`, `git reset --hard` or a command that
// writes from history puts back, wherever in the work tree it runs.
inline constexpr std::string_view kWholeWorkTreeWord = ".";

// The paths that the command's git units write over the work tree, seen from the folder the
// command starts in (`cd sub && git checkout -- f` and `git -C sub checkout -- f` name "sub/f"),
// in order; `kWholeWorkTreeWord` for the whole work tree, `kUntrackedFilesWord` for a bare
// `git clean -f`.
// Pathspecs git reads as patterns (`'*.md'`, `:/f`, `:(exclude)f`) are left out: they are in
// `git_discarded_pathspecs`.
std::vector<std::string> git_discarded_paths_in_command(std::string_view command, const KnownPath& known = {});

// True when a unit of the command stashes what is staged (`git stash push --staged`): the files
// whose changes the index held leave the work tree, which files those were the line does not show.
bool stashes_staged_with_git(std::string_view command);

// The pathspecs of one git unit that writes over or takes away the work tree's tracked files
// (`git rm` too) and whose files are known only by matching them against the repository's.
struct DiscardedPathspecs {
    // Each seen from the folder the command starts in (`util::glob::pathspec_seen_from`), or from
    // `top` when there is one.
    std::vector<std::string> pathspecs;
    // The folder (seen from the start) git takes for the top of its work tree, told where its
    // repository is and not where its work tree is (`GIT_DIR=../.git git …` in a subfolder): the
    // files named are the repository's paths below it. None: the work tree's own top.
    std::optional<std::string> top;
    // The commit the unit writes from, as written (`checkout <commit> -- …`, `restore
    // --source=<commit>`); none: the index. A checkout from a commit reads the commit's files alone;
    // a restore from one takes out too what the commit lacks (`source_alone` false).
    std::optional<std::string> source;
    bool source_alone = false;
    // Git refuses the whole command, and touches nothing, when one of them matches no file it
    // reads (false for `git rm --ignore-unmatch`).
    bool each_must_match = true;
};

// Of each git unit that writes over or takes away the work tree's tracked files with pathspecs
// among which git reads a pattern (or whose case it folds, `--icase-pathspecs`, or which it reads
// below the folder it takes for its top), those pathspecs, in order. The files they name are the
// repository's that match them.
std::vector<DiscardedPathspecs> git_discarded_pathspecs(std::string_view command);

// The argument words of the command's units that run in another folder than the one the command
// starts in (after `cd sub &&`, in a subshell's `cd`, through `git -C sub`), each seen from the
// starting folder: the files such a unit names.
std::vector<std::string> path_words_in_folders(std::string_view command);

}  // namespace kestrune::services::risk
