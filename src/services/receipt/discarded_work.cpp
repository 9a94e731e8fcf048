#include "services/receipt/discarded_work.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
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

// A line the other actor's change added is missing from what the command left: taken out with an
// edit of other lines beside it (`sed -i '/line/d; s/a/b/'`, the Edit tool), which leaves content
// no version held before. Unknown lines (a content nobody printed and git does not hold) tell
// nothing.
Result<bool> added_lines_taken_out(db::Connection& connection, git_repository* repo, const DiscardCandidate& candidate) {
    if (!candidate.blob_oid || !candidate.replaced_blob_oid || !candidate.blob_before_theirs) return false;
    std::vector<std::string> prints;
    for (const std::string* blob : {&*candidate.blob_before_theirs, &*candidate.replaced_blob_oid, &*candidate.blob_oid}) {
        auto found = lines_of(connection, repo, *blob);
        if (!found) return fail(found.error());
        if (!*found) return false;
        prints.push_back(std::move(**found));
    }
    return util::added_lines_missing(prints[0], prints[1], prints[2]);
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
    std::vector<std::string> prints;
    for (const std::string* blob : {&*candidate.blob_before_theirs, &*candidate.replaced_blob_oid}) {
        auto found = lines_of(connection, repo, *blob);
        if (!found) return fail(found.error());
        if (!*found) return false;
        prints.push_back(std::move(**found));
    }
    if (!util::added_lines_missing(prints[0], prints[1], prints[0])) return false;
    for (const auto& committed : vcs::blobs_committed_between(repo, candidate.path, *theirs_made, *command_made)) {
        auto held = lines_of(connection, repo, committed);
        if (!held) return fail(held.error());
        if (*held && !util::added_lines_missing(prints[0], prints[1], **held)) return true;
    }
    return false;
}

Result<std::vector<DiscardCandidate>> gone_from_the_file(db::Connection& connection, const std::string& project_id,
                                                         git_repository* repo, std::vector<DiscardCandidate> candidates) {
    std::vector<DiscardCandidate> gone;
    for (auto& candidate : candidates) {
        if (replaced_committed_content(repo, candidate)) continue;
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
                                                                         kMaxDiscardCandidates);
    if (!of_developer) return fail(of_developer.error());
    auto during = db::queries::discard_candidates_during_commands(connection, project_id, task_id, window_start,
                                                                  kMaxDiscardCandidates);
    if (!during) return fail(during.error());
    // The developer's lines beneath another session's change go with it when the command puts older
    // content back: each actor whose uncommitted lines the file lost is named.
    auto beneath = db::queries::discard_candidates_of_the_developer_beneath_sessions(connection, project_id, task_id,
                                                                                    window_start, kMaxDiscardCandidates);
    if (!beneath) return fail(beneath.error());
    std::vector<DiscardCandidate> developers = std::move(of_developer->rows);
    developers.insert(developers.end(), std::make_move_iterator(beneath->rows.begin()),
                      std::make_move_iterator(beneath->rows.end()));
    for (auto& candidate : during->rows) {
        const bool listed = std::any_of(developers.begin(), developers.end(),
                                        [&](const DiscardCandidate& c) { return c.rowid == candidate.rowid; });
        if (listed) continue;
        auto could = command_could_have_made(connection, candidate);
        if (!could) return fail(could.error());
        if (*could) developers.push_back(std::move(candidate));
    }
    std::sort(developers.begin(), developers.end(), [](const DiscardCandidate& a, const DiscardCandidate& b) {
        return std::tie(a.path, a.rowid) < std::tie(b.path, b.rowid);
    });
    auto of_sessions = db::queries::discard_candidates_of_other_sessions(connection, project_id, task_id, window_start,
                                                                         kMaxDiscardCandidates);
    if (!of_sessions) return fail(of_sessions.error());

    DiscardedWork work;
    work.unchecked_of_the_developer = unchecked_paths(
        {std::move(of_developer->paths_past_limit), std::move(beneath->paths_past_limit), std::move(during->paths_past_limit)},
        developers);
    work.unchecked_of_other_sessions = unchecked_paths({std::move(of_sessions->paths_past_limit)}, of_sessions->rows);

    vcs::git::Repository repo;
    if (!repo_path.empty() && (!developers.empty() || !of_sessions->rows.empty())) {
        vcs::git::ensure_init();
        if (auto opened = vcs::git::open_exact(std::filesystem::path(repo_path))) repo = std::move(*opened);
    }
    auto developer_gone = gone_from_the_file(connection, project_id, repo.get(), std::move(developers));
    if (!developer_gone) return fail(developer_gone.error());
    auto sessions_gone = gone_from_the_file(connection, project_id, repo.get(), std::move(of_sessions->rows));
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
