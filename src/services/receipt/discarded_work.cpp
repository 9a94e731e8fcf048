#include "services/receipt/discarded_work.hpp"

#include <algorithm>
#include <filesystem>

#include "db/queries/ledger_commands.hpp"
#include "db/queries/receipt_inputs_ticket.hpp"
#include "services/risk/risk_scan.hpp"
#include "services/vcs/file_patch.hpp"
#include "services/vcs/git_support.hpp"

namespace kestrune::services::receipt {

namespace {

using db::queries::DiscardCandidate;

constexpr std::int64_t kMaxDiscardCandidates = 500;
constexpr std::string_view kDeletion = "file_delete";

// The content the command left is in a commit the record did not see made after the command:
// git put older content back, rather than the command's edit being committed later.
Result<bool> put_back_from_history(db::Connection& connection, const std::string& project_id, git_repository* repo,
                                   const DiscardCandidate& candidate) {
    if (!repo || !candidate.blob_oid) return false;
    const auto holding = vcs::commits_holding_blob_at(repo, candidate.path, *candidate.blob_oid);
    if (holding.empty()) return false;
    auto later = db::queries::commits_recorded_after(connection, project_id, candidate.rowid);
    if (!later) return fail(later.error());
    return std::any_of(holding.begin(), holding.end(), [&](const std::string& commit) {
        return std::find(later->begin(), later->end(), commit) == later->end();
    });
}

// A merge, rebase, cherry-pick, revert, pull, am, apply, read-tree or branch switch discards no
// uncommitted work: git refuses to run it over local changes to the files it writes (apply patches
// over them), so content it leaves from history is the history it brought in, not another actor's
// edit undone. A stash put back or taken away still can, and so can paths written from a commit
// (`checkout <commit> -- path`, `restore --source`), which git writes over local changes.
Result<bool> brings_in_history(db::Connection& connection, const DiscardCandidate& candidate) {
    if (!candidate.command_ref) return false;
    auto command = db::queries::ledger_command_text(connection, *candidate.command_ref);
    if (!command) return fail(command.error());
    if (!*command) return false;
    return risk::writes_from_git_history(**command) && !risk::restores_stash_with_git(**command) &&
           !risk::stashes_with_git(**command) && !risk::overwrites_from_git_history(**command);
}

Result<std::vector<DiscardCandidate>> gone_from_the_file(db::Connection& connection, const std::string& project_id,
                                                         git_repository* repo, std::vector<DiscardCandidate> candidates) {
    std::vector<DiscardCandidate> gone;
    for (auto& candidate : candidates) {
        auto history = brings_in_history(connection, candidate);
        if (!history) return fail(history.error());
        if (*history) continue;
        bool content_gone = candidate.change_type == kDeletion;
        if (!content_gone) {
            auto put_back = put_back_from_history(connection, project_id, repo, candidate);
            if (!put_back) return fail(put_back.error());
            content_gone = *put_back;
        }
        if (content_gone) gone.push_back(std::move(candidate));
    }
    return gone;
}

}  // namespace

Result<DiscardedWork> discarded_work(db::Connection& connection, const std::string& project_id,
                                     const std::string& task_id, const std::string& window_start,
                                     const std::string& repo_path) {
    auto of_developer = db::queries::discard_candidates_of_the_developer(connection, project_id, task_id, window_start,
                                                                         kMaxDiscardCandidates);
    if (!of_developer) return fail(of_developer.error());
    auto of_sessions = db::queries::discard_candidates_of_other_sessions(connection, project_id, task_id, window_start,
                                                                         kMaxDiscardCandidates);
    if (!of_sessions) return fail(of_sessions.error());
    vcs::git::Repository repo;
    if (!repo_path.empty() && (!of_developer->empty() || !of_sessions->empty())) {
        vcs::git::ensure_init();
        if (auto opened = vcs::git::open_exact(std::filesystem::path(repo_path))) repo = std::move(*opened);
    }
    auto developer_gone = gone_from_the_file(connection, project_id, repo.get(), std::move(*of_developer));
    if (!developer_gone) return fail(developer_gone.error());
    auto sessions_gone = gone_from_the_file(connection, project_id, repo.get(), std::move(*of_sessions));
    if (!sessions_gone) return fail(sessions_gone.error());

    DiscardedWork work;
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
