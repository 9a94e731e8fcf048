#include "services/receipt/discarded_work.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <tuple>

#include "db/queries/ledger_commands.hpp"
#include "db/queries/line_prints.hpp"
#include "db/queries/receipt_inputs_ticket.hpp"
#include "services/risk/git_runners.hpp"
#include "services/risk/risk_scan.hpp"
#include "services/vcs/file_patch.hpp"
#include "services/vcs/git_support.hpp"
#include "util/line_prints.hpp"
#include "util/time.hpp"

namespace kestrune::services::receipt {

namespace {

using db::queries::DiscardCandidate;

constexpr std::int64_t kMaxDiscardCandidates = 500;
// How many uncommitted changes down a file's record is read beneath a change of the ticket for
// the other actors' work it may have thrown away with the one right beneath it.
constexpr std::int64_t kMaxLayersBeneath = 32;
constexpr std::string_view kDeletion = "file_delete";
// Git's copy of a content is read for its lines up to the size the watcher hashes.
constexpr std::size_t kMaxLinesBlobBytes = 4 * 1024 * 1024;

// What the candidate's command is, as far as discards go.
enum class CommandKind {
    BringsInHistory,   // a merge, rebase, cherry-pick, revert, pull, am, apply, read-tree or switch
    PutsBackCommitted, // checkout -- path, restore, reset --hard, clean, stash, paths from a commit, apply -R
    Other,             // no git command that writes files (an edit, a script), or none recorded
};

// A merge, rebase, cherry-pick, revert, pull, am, apply, read-tree or branch switch discards no
// uncommitted work: git refuses to run it over local changes to the files it writes (apply patches
// over them), so content it leaves from history is the history it brought in, not another actor's
// edit undone. A stash put back or taken away still can, and so can paths written from a commit
// (`checkout <commit> -- path`, `restore --source`) and the forms told to throw local changes away
// (`read-tree --reset -u`, `switch --discard-changes`, `checkout -f`), which git runs over them.
Result<CommandKind> command_kind(db::Connection& connection, const DiscardCandidate& candidate) {
    if (!candidate.command_ref) return CommandKind::Other;
    auto command = db::queries::ledger_command_text(connection, *candidate.command_ref);
    if (!command) return fail(command.error());
    if (!*command) return CommandKind::Other;
    const std::string& text = **command;
    if (risk::reverses_patch_with_git(text)) return CommandKind::PutsBackCommitted;
    if (risk::writes_from_git_history(text) && !risk::restores_stash_with_git(text) && !risk::stashes_with_git(text) &&
        !risk::overwrites_from_git_history(text) && !risk::forces_git_history_over_local_changes(text)) {
        return CommandKind::BringsInHistory;
    }
    return risk::rewrites_with_git(text) ? CommandKind::PutsBackCommitted : CommandKind::Other;
}

// A stored time in git's whole seconds.
std::optional<std::int64_t> whole_seconds(const std::string& timestamp) {
    const auto stored = util::time::parse_rfc3339(timestamp);
    if (!stored) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(stored->time_since_epoch()).count();
}

// When the ticket's change was stored, in git's whole seconds.
std::optional<std::int64_t> stored_seconds(const DiscardCandidate& candidate) { return whole_seconds(candidate.timestamp); }

// The content the command left is in a commit: git put older content back. For a command that is
// no git command writing from commits, only a commit made no later than the change's second that
// the record did not see made after it counts, rather than the command's edit being committed
// later. Git's own commands put back what a commit
// holds whenever the record stored that commit: the developer's commit made just before the
// command (younger than one poll, stored after it) is still history the command put back, one
// committed after it is not.
Result<bool> put_back_from_history(db::Connection& connection, const std::string& project_id, git_repository* repo,
                                   const DiscardCandidate& candidate, CommandKind kind) {
    if (!repo || !candidate.blob_oid) return false;
    if (kind == CommandKind::PutsBackCommitted) {
        const auto seconds = stored_seconds(candidate);
        return seconds && vcs::blob_committed_by(repo, candidate.path, *candidate.blob_oid, *seconds);
    }
    const auto holding = vcs::commits_holding_blob_at(repo, candidate.path, *candidate.blob_oid);
    if (holding.empty()) return false;
    auto later = db::queries::commits_recorded_after(connection, project_id, candidate.rowid);
    if (!later) return fail(later.error());
    // A commit git stamped after the change is no history the change put back, also while the
    // record holds no row of it for this file (a merge of the branch the edit was committed on).
    const auto seconds = stored_seconds(candidate);
    return std::any_of(holding.begin(), holding.end(), [&](const std::string& commit) {
        const auto made = vcs::commit_time(repo, commit);
        if (seconds && made && *made > *seconds) return false;
        return std::find(later->begin(), later->end(), commit) == later->end();
    });
}

// The content the other actor's change left was in a commit by the time of the command (a branch
// switch or a put-back of committed content, a line committed at once): history, not uncommitted
// work, whatever the record had stored of that commit yet.
bool replaced_committed_content(git_repository* repo, const DiscardCandidate& candidate) {
    if (!repo || !candidate.replaced_blob_oid) return false;
    const auto seconds = stored_seconds(candidate);
    return seconds && vcs::blob_committed_by(repo, candidate.path, *candidate.replaced_blob_oid, *seconds);
}

// The command left what the file held before the other actor's uncommitted change: that change is
// taken out again, whatever took it (`sed -i '/line/d'`, a script, the Edit tool), also beside the
// ticket's own uncommitted work, which no commit holds.
bool taken_out_again(git_repository* repo, const DiscardCandidate& candidate) {
    return repo && candidate.blob_oid && candidate.blob_oid == candidate.blob_before_theirs;
}

// The lines of a content: as the watcher printed them when it read the file, else from git's copy.
Result<std::optional<std::string>> lines_of(db::Connection& connection, git_repository* repo, const std::string& blob) {
    auto kept = db::queries::line_prints_of(connection, blob);
    if (!kept || *kept || !repo) return kept;
    const auto content = vcs::read_blob(repo, blob, kMaxLinesBlobBytes);
    return content ? util::line_prints(*content) : std::nullopt;
}

// The lines of each content, in order; none when a content's lines are unknown.
Result<std::optional<std::vector<std::string>>> lines_of_each(db::Connection& connection, git_repository* repo,
                                                              std::initializer_list<const std::string*> blobs) {
    std::vector<std::string> prints;
    for (const std::string* blob : blobs) {
        auto found = lines_of(connection, repo, *blob);
        if (!found) return fail(found.error());
        if (!*found) return std::nullopt;
        prints.push_back(std::move(**found));
    }
    return prints;
}

// A line the other actor's change added is missing from what the command left: taken out with an
// edit of other lines beside it (`sed -i '/line/d; s/a/b/'`, the Edit tool), which leaves content
// no version held before. Unknown lines (a content nobody printed and git does not hold) tell
// nothing.
Result<bool> added_lines_taken_out(db::Connection& connection, git_repository* repo, const DiscardCandidate& candidate) {
    if (!candidate.blob_oid || !candidate.replaced_blob_oid || !candidate.blob_before_theirs) return false;
    auto prints = lines_of_each(connection, repo,
                                {&*candidate.blob_before_theirs, &*candidate.replaced_blob_oid, &*candidate.blob_oid});
    if (!prints) return fail(prints.error());
    return *prints && util::added_lines_missing((**prints)[0], (**prints)[1], (**prints)[2]);
}

// The lines the other actor's change added all stand in a commit HEAD descends from, made after
// that change and no later than the command: the command took them out of the work tree after they
// went into history (`commit -am` on a branch, a switch away, the branch merged back), so they are
// history, not work thrown away. A commit made after the command (the same lines typed and
// committed again) says nothing of what the command did. A change that added no line (one that
// only took lines out) is not judged so.
Result<bool> added_lines_committed_by_then(db::Connection& connection, git_repository* repo,
                                           const DiscardCandidate& candidate) {
    if (!repo || !candidate.replaced_blob_oid || !candidate.blob_before_theirs) return false;
    const auto theirs_made = whole_seconds(candidate.replaced_timestamp);
    const auto command_made = stored_seconds(candidate);
    if (!theirs_made || !command_made) return false;
    auto found = lines_of_each(connection, repo, {&*candidate.blob_before_theirs, &*candidate.replaced_blob_oid});
    if (!found) return fail(found.error());
    if (!*found) return false;
    const std::vector<std::string>& prints = **found;
    if (!util::added_lines_missing(prints[0], prints[1], prints[0])) return false;
    for (const auto& committed : vcs::blobs_committed_between(repo, candidate.path, *theirs_made, *command_made)) {
        auto held = lines_of(connection, repo, committed);
        if (!held) return fail(held.error());
        if (*held && !util::added_lines_missing(prints[0], prints[1], **held)) return true;
    }
    return false;
}

// An actor's change deeper than right beneath the ticket's change went with it only where the
// file still held the lines it added when the ticket's change began (a change of another between
// them that took them out discarded them, not the ticket's command) and no longer holds them
// after it. A change that added no line, or lines nobody printed, is judged as the one right
// beneath is.
Result<bool> lines_lost_with_the_change(db::Connection& connection, git_repository* repo,
                                        const DiscardCandidate& candidate) {
    if (candidate.depth <= 1) return true;
    if (!candidate.blob_before_theirs || !candidate.replaced_blob_oid || !candidate.held_blob_oid) return true;
    auto found = lines_of_each(connection, repo,
                               {&*candidate.blob_before_theirs, &*candidate.replaced_blob_oid, &*candidate.held_blob_oid});
    if (!found) return fail(found.error());
    if (!*found) return true;
    const std::string& before = (**found)[0];
    const std::string& theirs = (**found)[1];
    if (!util::added_lines_missing(before, theirs, before)) return true;
    if (util::added_lines_missing(before, theirs, (**found)[2])) return false;
    if (!candidate.blob_oid) return true;
    auto left = lines_of(connection, repo, *candidate.blob_oid);
    if (!left) return fail(left.error());
    return !*left || util::added_lines_missing(before, theirs, **left);
}

Result<std::vector<DiscardCandidate>> gone_from_the_file(db::Connection& connection, const std::string& project_id,
                                                         git_repository* repo, std::vector<DiscardCandidate> candidates) {
    std::vector<DiscardCandidate> gone;
    for (auto& candidate : candidates) {
        if (replaced_committed_content(repo, candidate)) continue;
        auto lost = lines_lost_with_the_change(connection, repo, candidate);
        if (!lost) return fail(lost.error());
        if (!*lost) continue;
        auto kind = command_kind(connection, candidate);
        if (!kind) return fail(kind.error());
        // Git deletes no file holding local changes in a command that brings in history: a deletion
        // beside one is the command's own `rm` (`git apply fix.patch && rm fix.patch`).
        const bool content_deleted = candidate.change_type == kDeletion;
        if (*kind == CommandKind::BringsInHistory && !content_deleted) continue;
        bool content_gone = content_deleted || taken_out_again(repo, candidate);
        if (!content_gone) {
            auto put_back = put_back_from_history(connection, project_id, repo, candidate, *kind);
            if (!put_back) return fail(put_back.error());
            content_gone = *put_back;
        }
        if (!content_gone) {
            auto taken_out = added_lines_taken_out(connection, repo, candidate);
            if (!taken_out) return fail(taken_out.error());
            content_gone = *taken_out;
        }
        if (content_gone) {
            auto back = added_lines_committed_by_then(connection, repo, candidate);
            if (!back) return fail(back.error());
            content_gone = !*back;
        }
        if (content_gone) gone.push_back(std::move(candidate));
    }
    return gone;
}

// The command of a change heard while the ticket's call ran, credited to no session, could have
// made it: a call of readers, waits and test runs (`sleep 30`, `npm test`) runs no git, so the
// developer's own `git checkout --` in their terminal meanwhile is theirs. A call whose command the
// record does not hold, or holds cut short, may have been anything.
Result<bool> command_could_have_made(db::Connection& connection, const DiscardCandidate& candidate) {
    if (!candidate.command_ref) return true;
    auto command = db::queries::ledger_command_reading(connection, *candidate.command_ref);
    if (!command) return fail(command.error());
    return !*command || (*command)->cut || risk::may_run_git((*command)->text);
}

// The candidates whose change the ticket's call could have made: its own, and those heard while a
// call ran that its command could have made. A change both roads find is the ticket's own.
Result<std::vector<DiscardCandidate>> made_by_the_tickets_calls(db::Connection& connection,
                                                                std::vector<DiscardCandidate> candidates) {
    std::set<std::int64_t> own;
    for (const auto& candidate : candidates) {
        if (!candidate.heard_during_call) own.insert(candidate.rowid);
    }
    std::vector<DiscardCandidate> kept;
    for (auto& candidate : candidates) {
        if (candidate.heard_during_call) {
            if (own.contains(candidate.rowid)) continue;
            auto could = command_could_have_made(connection, candidate);
            if (!could) return fail(could.error());
            if (!*could) continue;
        }
        kept.push_back(std::move(candidate));
    }
    return kept;
}

// The files past the candidates' bound that none of the judged candidates names, each once.
std::size_t unchecked_paths(std::vector<std::vector<std::string>> past_limit, const std::vector<DiscardCandidate>& judged) {
    std::set<std::string> unchecked;
    for (auto& paths : past_limit) unchecked.insert(std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
    for (const auto& candidate : judged) unchecked.erase(candidate.path);
    return unchecked.size();
}

}  // namespace

Result<DiscardedWork> discarded_work(db::Connection& connection, const std::string& project_id,
                                     const std::string& task_id, const std::string& window_start,
                                     const std::string& repo_path) {
    auto of_developer = db::queries::discard_candidates_of_the_developer(connection, project_id, task_id, window_start,
                                                                         kMaxLayersBeneath, kMaxDiscardCandidates);
    if (!of_developer) return fail(of_developer.error());
    auto of_sessions = db::queries::discard_candidates_of_other_sessions(connection, project_id, task_id, window_start,
                                                                         kMaxLayersBeneath, kMaxDiscardCandidates);
    if (!of_sessions) return fail(of_sessions.error());
    auto developers = made_by_the_tickets_calls(connection, std::move(of_developer->rows));
    if (!developers) return fail(developers.error());
    auto sessions = made_by_the_tickets_calls(connection, std::move(of_sessions->rows));
    if (!sessions) return fail(sessions.error());

    DiscardedWork work;
    work.unchecked_of_the_developer = unchecked_paths({std::move(of_developer->paths_past_limit)}, *developers);
    work.unchecked_of_other_sessions = unchecked_paths({std::move(of_sessions->paths_past_limit)}, *sessions);

    vcs::git::Repository repo;
    if (!repo_path.empty() && (!developers->empty() || !sessions->empty())) {
        vcs::git::ensure_init();
        if (auto opened = vcs::git::open_exact(std::filesystem::path(repo_path))) repo = std::move(*opened);
    }
    auto developer_gone = gone_from_the_file(connection, project_id, repo.get(), std::move(*developers));
    if (!developer_gone) return fail(developer_gone.error());
    auto sessions_gone = gone_from_the_file(connection, project_id, repo.get(), std::move(*sessions));
    if (!sessions_gone) return fail(sessions_gone.error());

    for (auto& candidate : *developer_gone) work.of_the_developer.push_back(std::move(candidate.path));
    for (auto& candidate : *sessions_gone) {
        work.of_other_sessions.push_back(WrittenUnderOtherTicket{std::move(candidate.path), std::move(candidate.task_id)});
    }
    // Candidates come by path (and ticket): repeats of one file stand together.
    work.of_the_developer.erase(std::unique(work.of_the_developer.begin(), work.of_the_developer.end()),
                                work.of_the_developer.end());
    work.of_other_sessions.erase(std::unique(work.of_other_sessions.begin(), work.of_other_sessions.end()),
                                 work.of_other_sessions.end());
    return work;
}

}  // namespace kestrune::services::receipt
