#include "services/receipt/commit_work_moved.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "db/queries/ledger_commands.hpp"
#include "db/queries/receipt_commit_work.hpp"
#include "services/risk/risk_scan.hpp"
#include "services/vcs/file_patch.hpp"
#include "services/vcs/git_support.hpp"
#include "services/vcs/ticket_trailer.hpp"

namespace kestrune::services::receipt {

namespace {

// The rows read at most: a command bringing in more files than this is named by its first ones.
constexpr std::int64_t kMaxCommitWorkRows = 500;
// A commit is named by this many hex digits, as git's own short ids are.
constexpr std::size_t kShortCommitDigits = 12;

enum class Moved { Reverted, BroughtIn };

// (direction, the commit's ticket, the commit) -> the files.
using MovedFiles = std::map<std::tuple<Moved, std::string, std::string>, std::vector<std::string>>;

// What each of the ticket's commands does to commits, read once per write-ledger row.
class CommandKinds {
public:
    explicit CommandKinds(db::Connection& connection) : connection_(connection) {}

    Result<std::optional<Moved>> of(const std::string& command_row) {
        if (auto known = kinds_.find(command_row); known != kinds_.end()) return known->second;
        auto command = db::queries::ledger_command_text(connection_, command_row);
        if (!command) return fail(command.error());
        std::optional<Moved> kind;
        // A stash put back is uncommitted work, not a commit's.
        if (*command && risk::writes_from_git_history(**command) && !risk::restores_stash_with_git(**command)) {
            kind = risk::reverts_with_git(**command) ? Moved::Reverted : Moved::BroughtIn;
        }
        kinds_.emplace(command_row, kind);
        return kind;
    }

private:
    db::Connection& connection_;
    std::map<std::string, std::optional<Moved>> kinds_;
};

// The ticket a commit's message names when it is another ticket's: its first ticket line, unless
// a line names this ticket.
std::optional<std::string> other_ticket(std::string_view message, const std::string& task_id) {
    const auto tickets = vcs::ticket_trailer_values(message);
    if (tickets.empty() || std::find(tickets.begin(), tickets.end(), task_id) != tickets.end()) return std::nullopt;
    return tickets.front();
}

// The commits the record stored that the ticket's command changes met.
Result<void> moved_by_stored_commits(db::Connection& connection, const std::string& project_id, const std::string& task_id,
                               const std::string& window_start, CommandKinds& kinds, MovedFiles& moved) {
    auto rows = db::queries::ticket_changes_meeting_commits(connection, project_id, task_id, window_start,
                                                           kMaxCommitWorkRows);
    if (!rows) return fail(rows.error());
    for (const auto& row : *rows) {
        const auto ticket = other_ticket(row.commit_message, task_id);
        if (!ticket) continue;
        auto kind = kinds.of(row.command_row);
        if (!kind) return fail(kind.error());
        if (!*kind) continue;
        // A revert leaves what the commit replaced; anything else brings in what the commit holds.
        if (row.same_content == (**kind == Moved::Reverted)) continue;
        moved[{**kind, *ticket, row.commit_hash}].push_back(row.path);
    }
    return {};
}

// The same read from git's own history, for commits the record has not stored: one made and
// reverted within one poll, or made on a branch and left again before the poll saw it. A revert
// leaves the content the commit replaced, the commit having made what the file held just before;
// anything else leaves content a commit made.
Result<void> moved_by_commits_in_git(db::Connection& connection, const std::string& project_id, const std::string& task_id,
                               const std::string& window_start, const std::string& repo_path, CommandKinds& kinds,
                               MovedFiles& moved) {
    if (repo_path.empty()) return {};
    auto changes = db::queries::ticket_command_changes(connection, project_id, task_id, window_start, kMaxCommitWorkRows);
    if (!changes) return fail(changes.error());
    vcs::git::Repository repo;
    for (const auto& change : *changes) {
        if (change.blob_before == change.blob_oid) continue;
        auto kind = kinds.of(change.command_row);
        if (!kind) return fail(kind.error());
        if (!*kind || (**kind == Moved::Reverted && !change.blob_before)) continue;
        if (!repo) {
            vcs::git::ensure_init();
            auto opened = vcs::git::open_exact(std::filesystem::path(repo_path));
            if (!opened) return {};
            repo = std::move(*opened);
        }
        const auto makers = **kind == Moved::Reverted
                                ? vcs::commits_making_blob_at(repo.get(), change.path, *change.blob_before, change.blob_oid)
                                : vcs::commits_making_blob_at(repo.get(), change.path, change.blob_oid);
        for (const auto& maker : makers) {
            if (const auto ticket = other_ticket(maker.message, task_id)) {
                moved[{**kind, *ticket, maker.commit}].push_back(change.path);
            }
        }
    }
    return {};
}

// A commit the ticket's own command made from another ticket's (a cherry-pick's copy, a rebased
// commit) carries that ticket's line too, so one file brought in meets both the commit and its
// copy. What came in is the work of whoever first made it: a file is named under the earliest of
// that ticket's commits only, and of two made in one second, under the one HEAD does not hold (a
// copy is made where HEAD is).
void name_first_makers_only(MovedFiles& moved, const std::string& repo_path) {
    std::map<std::tuple<Moved, std::string, std::string>, std::vector<std::string>> commits_of_file;
    for (const auto& [key, paths] : moved) {
        const auto& [kind, ticket, commit] = key;
        for (const std::string& path : paths) commits_of_file[{kind, ticket, path}].push_back(commit);
    }
    const bool several = std::any_of(commits_of_file.begin(), commits_of_file.end(),
                                     [](const auto& entry) { return entry.second.size() > 1; });
    if (!several || repo_path.empty()) return;
    vcs::git::ensure_init();
    auto opened = vcs::git::open_exact(std::filesystem::path(repo_path));
    if (!opened) return;
    // (committer's time, whether HEAD holds it): the smallest is the first maker.
    using Order = std::pair<std::int64_t, bool>;
    std::map<std::string, std::optional<Order>> orders;
    const auto time_of = [&](const std::string& commit) {
        auto [at, added] = orders.try_emplace(commit);
        if (added) {
            if (const auto time = vcs::commit_time(opened->get(), commit)) {
                at->second = Order{*time, vcs::head_holds_commit(opened->get(), commit)};
            }
        }
        return at->second;
    };
    for (const auto& [file, commits] : commits_of_file) {
        if (commits.size() < 2) continue;
        std::optional<Order> first;
        for (const std::string& commit : commits) {
            const auto at = time_of(commit);
            if (at && (!first || *at < *first)) first = at;
        }
        if (!first) continue;
        const auto& [kind, ticket, path] = file;
        for (const std::string& commit : commits) {
            const auto at = time_of(commit);
            if (!at || *at <= *first) continue;
            auto& paths = moved[{kind, ticket, commit}];
            paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
        }
    }
    std::erase_if(moved, [](const auto& entry) { return entry.second.empty(); });
}

}  // namespace

Result<std::vector<ReceiptFact>> other_tickets_commits_moved(db::Connection& connection, const std::string& project_id,
                                                             const std::string& task_id,
                                                             const std::string& window_start,
                                                             const std::string& repo_path) {
    CommandKinds kinds(connection);
    MovedFiles moved;
    if (auto stored = moved_by_stored_commits(connection, project_id, task_id, window_start, kinds, moved); !stored) {
        return fail(stored.error());
    }
    if (auto in_git = moved_by_commits_in_git(connection, project_id, task_id, window_start, repo_path, kinds, moved);
        !in_git) {
        return fail(in_git.error());
    }
    name_first_makers_only(moved, repo_path);
    std::vector<ReceiptFact> facts;
    for (auto& [key, paths] : moved) {
        const auto& [kind, ticket, commit] = key;
        std::sort(paths.begin(), paths.end());
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
        facts.push_back(ReceiptFact{
            fmt::format("this ticket's command {} another ticket's committed work (ticket {}, commit {})",
                        kind == Moved::Reverted ? "reverted" : "brought in", ticket,
                        commit.substr(0, kShortCommitDigits)),
            std::move(paths), std::nullopt});
    }
    return facts;
}

}  // namespace kestrune::services::receipt
