#include "services/receipt/brought_in_work.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>

#include "db/queries/ledger_commands.hpp"
#include "db/queries/receipt_commit_work.hpp"
#include "services/risk/risk_scan.hpp"
#include "services/vcs/commit_committer.hpp"
#include "services/vcs/commit_id.hpp"
#include "services/vcs/file_patch.hpp"
#include "services/vcs/git_support.hpp"
#include "services/vcs/ticket_trailer.hpp"
#include "util/time.hpp"

namespace kestrune::services::receipt {

namespace {

// The rows read at most, as for the other commit facts.
constexpr std::int64_t kMaxBroughtInRows = 500;
// A commit the command made itself (a merge's, a rebase's replay) is no older than the files it
// wrote for it when they were heard, give or take git's whole seconds and the watcher's delay; a
// consumer behind may store them long after.
constexpr std::chrono::seconds kMadeByCommandSlack{2};

// Whether the command brings commits into HEAD without making their content: not a revert, a
// cherry-pick's or am's new commit is told by its time; a patch, a stash put back or paths written
// from a commit leave content HEAD does not hold.
Result<bool> brings_in_commits(db::Connection& connection, const std::string& command_row,
                               std::map<std::string, bool>& known) {
    if (auto found = known.find(command_row); found != known.end()) return found->second;
    auto command = db::queries::ledger_command_text(connection, command_row);
    if (!command) return fail(command.error());
    const bool brings = *command && risk::writes_from_git_history(**command) && !risk::reverts_with_git(**command) &&
                        !risk::restores_stash_with_git(**command) && !risk::applies_patch_with_git(**command) &&
                        !risk::overwrites_from_git_history(**command);
    known.emplace(command_row, brings);
    return brings;
}

// Whether another identity than this clone's committed the commit: git stamps every commit it
// makes here (a merge's, a rebase's replay) with this clone's committer, so such a commit was made
// elsewhere, however shortly before the change.
bool committed_elsewhere(git_repository* repo, const std::optional<std::string>& own_email, const std::string& commit) {
    const auto id = vcs::CommitId::parse(commit);
    return own_email && id && !vcs::committed_as(repo, *id, *own_email);
}

// The content's makers in HEAD's history hold one made before the change by someone else (naming
// no ticket), and none naming this ticket.
bool made_by_someone_else(git_repository* repo, const db::queries::CommandChange& change, const std::string& task_id) {
    const auto detected = util::time::parse_rfc3339(change.heard_at);
    if (!detected) return false;
    if (vcs::commits_keeping_blob_up_to_head(repo, change.path, change.blob_oid).empty()) return false;
    const auto detected_seconds = std::chrono::duration_cast<std::chrono::seconds>(detected->time_since_epoch());
    const auto own_email = vcs::own_committer_email(repo);
    bool someone_elses = false;
    for (const auto& maker : vcs::commits_making_blob_at(repo, change.path, change.blob_oid)) {
        if (!maker.in_head) continue;
        const auto tickets = vcs::ticket_trailer_values(maker.message);
        if (std::find(tickets.begin(), tickets.end(), task_id) != tickets.end()) return false;
        if (!tickets.empty()) continue;
        const auto made = std::chrono::seconds(maker.committed_at);
        if (made + kMadeByCommandSlack < detected_seconds ||
            (made <= detected_seconds && committed_elsewhere(repo, own_email, maker.commit))) {
            someone_elses = true;
        }
    }
    return someone_elses;
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> changes_brought_in_from_others(
    db::Connection& connection, const std::string& project_id, const std::string& task_id,
    const std::string& window_start, const std::string& repo_path) {
    std::vector<std::pair<std::string, std::string>> brought_in;
    if (repo_path.empty()) return brought_in;
    auto changes = db::queries::ticket_command_changes(connection, project_id, task_id, window_start, kMaxBroughtInRows);
    if (!changes) return fail(changes.error());
    std::map<std::string, bool> known;
    vcs::git::Repository repo;
    for (const auto& change : *changes) {
        if (change.blob_before == change.blob_oid) continue;
        auto brings = brings_in_commits(connection, change.command_row, known);
        if (!brings) return fail(brings.error());
        if (!*brings) continue;
        if (!repo) {
            vcs::git::ensure_init();
            auto opened = vcs::git::open_exact(std::filesystem::path(repo_path));
            if (!opened) return brought_in;
            repo = std::move(*opened);
        }
        if (made_by_someone_else(repo.get(), change, task_id)) brought_in.emplace_back(change.path, change.timestamp);
    }
    return brought_in;
}

}  // namespace kestrune::services::receipt
