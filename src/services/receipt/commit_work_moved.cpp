#include "services/receipt/commit_work_moved.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "db/queries/ledger_commands.hpp"
#include "db/queries/receipt_commit_work.hpp"
#include "services/changes/commit_order.hpp"
#include "services/risk/risk_scan.hpp"
#include "services/vcs/file_patch.hpp"
#include "services/vcs/git_support.hpp"
#include "services/vcs/ticket_trailer.hpp"
#include "util/time.hpp"

namespace kestrune::services::receipt {

namespace {

// The rows read at most: a command bringing in more files than this is named by its first ones.
constexpr std::int64_t kMaxCommitWorkRows = 500;
// A commit is named by this many hex digits, as git's own short ids are.
constexpr std::size_t kShortCommitDigits = 12;
// What git's revert writes in its commit's message before the reverted commit's full id.
constexpr std::string_view kRevertWords = "This reverts commit ";
constexpr std::size_t kFullCommitDigits = 40;

enum class Moved { Reverted, BroughtIn };

// (direction, the commit's ticket, the commit) -> the files.
using MovedFiles = std::map<std::tuple<Moved, std::string, std::string>, std::vector<std::string>>;

// What each of the ticket's commands does to commits, read once per write-ledger row.
class CommandKinds {
public:
    explicit CommandKinds(db::Connection& connection) : connection_(connection) {}

    Result<std::optional<Moved>> of(const std::string& command_row) {
        auto read = read_once(command_row);
        if (!read) return fail(read.error());
        return (*read)->kind;
    }

    // Whether the command makes commits of its own (an `am`'s or a cherry-pick's copy of another
    // ticket's commit): only such a command's change may meet a commit younger than itself that
    // it brought in.
    Result<bool> makes_commits(const std::string& command_row) {
        auto read = read_once(command_row);
        if (!read) return fail(read.error());
        return (*read)->makes_commits;
    }

    // Whether the command writes named paths from a commit (`restore --source`, `checkout <commit>
    // -- path`): from a commit HEAD holds, it goes back in HEAD's own history, bringing nothing in
    // and undoing the commits after it.
    Result<bool> writes_from_commit(const std::string& command_row) {
        auto read = read_once(command_row);
        if (!read) return fail(read.error());
        return (*read)->from_commit;
    }

    // Whether the command applies a patch in reverse (`git show <commit> | git apply -R`): it
    // undoes a commit only where it left the content that commit replaced, which the record's
    // rows do not show and git's history does.
    Result<bool> reverses_patch(const std::string& command_row) {
        auto read = read_once(command_row);
        if (!read) return fail(read.error());
        return (*read)->reverses_patch;
    }

private:
    struct Kind {
        std::optional<Moved> kind;
        bool makes_commits = false;
        bool from_commit = false;
        bool reverses_patch = false;
    };

    Result<const Kind*> read_once(const std::string& command_row) {
        if (auto known = kinds_.find(command_row); known != kinds_.end()) return &known->second;
        auto command = db::queries::ledger_command_text(connection_, command_row);
        if (!command) return fail(command.error());
        Kind kind;
        // A stash put back is uncommitted work, not a commit's.
        if (*command && risk::writes_from_git_history(**command) && !risk::restores_stash_with_git(**command)) {
            kind.reverses_patch = risk::reverses_patch_with_git(**command);
            kind.kind = risk::reverts_with_git(**command) || kind.reverses_patch ? Moved::Reverted : Moved::BroughtIn;
            kind.makes_commits = risk::makes_commits_with_git(**command);
            kind.from_commit = risk::overwrites_from_git_history(**command);
        }
        return &kinds_.emplace(command_row, kind).first->second;
    }

    db::Connection& connection_;
    std::map<std::string, Kind> kinds_;
};

// The project's repository, opened at the first read that needs it; none when there is no readable one.
class RepositoryOnDemand {
public:
    explicit RepositoryOnDemand(std::string repo_path) : path_(std::move(repo_path)) {}

    bool named() const { return !path_.empty(); }

    git_repository* get() {
        if (!tried_ && !path_.empty()) {
            tried_ = true;
            vcs::git::ensure_init();
            if (auto opened = vcs::git::open_exact(std::filesystem::path(path_))) repo_ = std::move(*opened);
        }
        return repo_ ? repo_.get() : nullptr;
    }

private:
    std::string path_;
    bool tried_ = false;
    vcs::git::Repository repo_;
};

// The ticket a commit's message names when it is another ticket's: its first ticket line, unless
// a line names this ticket.
std::optional<std::string> other_ticket(std::string_view message, const std::string& task_id) {
    const auto tickets = vcs::ticket_trailer_values(message);
    if (tickets.empty() || std::find(tickets.begin(), tickets.end(), task_id) != tickets.end()) return std::nullopt;
    return tickets.front();
}

// Whether the command wrote paths from `commit` of HEAD's own history: it went back to it, and
// brought nothing in.
Result<bool> goes_back_to(RepositoryOnDemand& repo, CommandKinds& kinds, const std::string& command_row,
                          const std::string& commit) {
    auto from_commit = kinds.writes_from_commit(command_row);
    if (!from_commit) return fail(from_commit.error());
    return *from_commit && repo.get() && vcs::head_holds_commit(repo.get(), commit);
}

// Whether the commit a command that makes none met was made after the call began (another
// ticket's `commit -am` of what it wrote, within git's same second), as git's own time of the
// commit tells; not known without the repository.
Result<bool> made_after_call(db::Connection& connection, RepositoryOnDemand& repo,
                             const db::queries::CommitWorkChange& row) {
    if (!repo.get()) return false;
    const auto committed = vcs::commit_time(repo.get(), row.commit_hash);
    if (!committed) return false;
    return changes::committed_after_call(connection, row.command_row, std::nullopt,
                                         changes::UtcTime(std::chrono::seconds(*committed)));
}

// The commits the record stored that the ticket's command changes met.
Result<void> moved_by_stored_commits(db::Connection& connection, const std::string& project_id, const std::string& task_id,
                               const std::string& window_start, RepositoryOnDemand& repo, CommandKinds& kinds,
                               MovedFiles& moved) {
    auto rows = db::queries::ticket_changes_meeting_commits(connection, project_id, task_id, window_start,
                                                           kMaxCommitWorkRows);
    if (!rows) return fail(rows.error());
    for (const auto& row : *rows) {
        const auto ticket = other_ticket(row.commit_message, task_id);
        if (!ticket) continue;
        auto kind = kinds.of(row.command_row);
        if (!kind) return fail(kind.error());
        if (!*kind) continue;
        auto reversed = kinds.reverses_patch(row.command_row);
        if (!reversed) return fail(reversed.error());
        if (*reversed) continue;
        // A revert leaves what the commit replaced; anything else brings in what the commit holds.
        if (row.same_content == (**kind == Moved::Reverted)) continue;
        if (row.same_content) {
            auto own_commits = kinds.makes_commits(row.command_row);
            if (!own_commits) return fail(own_commits.error());
            if (!*own_commits) {
                auto later = row.committed_later ? Result<bool>(true) : made_after_call(connection, repo, row);
                if (!later) return fail(later.error());
                if (*later) continue;
            }
        }
        if (row.same_content) {
            auto going_back = goes_back_to(repo, kinds, row.command_row, row.commit_hash);
            if (!going_back) return fail(going_back.error());
            if (*going_back) continue;
        }
        moved[{**kind, *ticket, row.commit_hash}].push_back(row.path);
    }
    return {};
}

// Whether git stamped the commit after the change was heard: a later command made it (another
// ticket's `commit -am` taking what the ticket's `git apply` wrote), unless the changing command
// makes commits itself, so the change brought none of it in. Git keeps whole seconds: a commit of
// the change's own second may be older.
bool made_after(git_repository* repo, const std::string& commit, const std::string& heard_at) {
    const auto heard = util::time::read_rfc3339(heard_at);
    const auto committed = vcs::commit_time(repo, commit);
    if (!heard || !committed) return false;
    return std::chrono::sys_seconds(std::chrono::seconds(*committed)) >
           std::chrono::floor<std::chrono::seconds>(heard->utc);
}

// The same read from git's own history, for commits the record has not stored: one made and
// reverted within one poll, or made on a branch and left again before the poll saw it. A revert
// leaves the content the commit replaced, the commit having made what the file held just before;
// anything else leaves content a commit made.
Result<void> moved_by_commits_in_git(db::Connection& connection, const std::string& project_id, const std::string& task_id,
                               const std::string& window_start, RepositoryOnDemand& repo, CommandKinds& kinds,
                               MovedFiles& moved) {
    if (!repo.named()) return {};
    auto changes = db::queries::ticket_command_changes(connection, project_id, task_id, window_start, kMaxCommitWorkRows);
    if (!changes) return fail(changes.error());
    for (const auto& change : *changes) {
        if (change.blob_before == change.blob_oid) continue;
        auto kind = kinds.of(change.command_row);
        if (!kind) return fail(kind.error());
        if (!*kind || (**kind == Moved::Reverted && !change.blob_before)) continue;
        if (!repo.get()) return {};
        auto own_commits = kinds.makes_commits(change.command_row);
        if (!own_commits) return fail(own_commits.error());
        auto from_commit = kinds.writes_from_commit(change.command_row);
        if (!from_commit) return fail(from_commit.error());
        auto reversed = kinds.reverses_patch(change.command_row);
        if (!reversed) return fail(reversed.error());
        // Paths written from HEAD's own history undo the commits of HEAD that made what they held.
        if (*from_commit && change.blob_before) {
            for (const auto& maker :
                 vcs::commits_making_blob_at(repo.get(), change.path, *change.blob_before, change.blob_oid)) {
                const auto ticket = maker.in_head ? other_ticket(maker.message, task_id) : std::nullopt;
                if (ticket) moved[{Moved::Reverted, *ticket, maker.commit}].push_back(change.path);
            }
        }
        const auto makers = **kind == Moved::Reverted
                                ? vcs::commits_making_blob_at(repo.get(), change.path, *change.blob_before, change.blob_oid)
                                : vcs::commits_making_blob_at(repo.get(), change.path, change.blob_oid);
        for (const auto& maker : makers) {
            if (!*own_commits) {
                if (made_after(repo.get(), maker.commit, change.heard_at)) continue;
                const auto heard = util::time::read_rfc3339(change.heard_at);
                auto later = changes::committed_after_call(
                    connection, change.command_row, heard ? std::optional<changes::UtcTime>(heard->utc) : std::nullopt,
                    changes::UtcTime(std::chrono::seconds(maker.committed_at)));
                if (!later) return fail(later.error());
                if (*later) continue;
            }
            if (*from_commit && **kind == Moved::BroughtIn && maker.in_head) continue;
            // A reverse patch undoes a commit of HEAD's own history; any other's change it only matches.
            if (*reversed && !maker.in_head) continue;
            if (const auto ticket = other_ticket(maker.message, task_id)) {
                moved[{**kind, *ticket, maker.commit}].push_back(change.path);
            }
        }
    }
    return {};
}

// The commit a revert's message names as the one it reverts, in git's own words ("This reverts
// commit <40 hex digits>", also for a merge's "..., reversing changes made to ...").
std::optional<std::string> reverted_commit_named(std::string_view message) {
    const auto at = message.find(kRevertWords);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view hex = message.substr(at + kRevertWords.size(), kFullCommitDigits);
    const bool whole = hex.size() == kFullCommitDigits && std::all_of(hex.begin(), hex.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    if (!whole) return std::nullopt;
    return std::string(hex);
}

// The commits the ticket's own git revert made, as the record stored them per file: each file is
// the revert of the commit its message names. This tells the revert where the watcher's rows of
// the file do not: git's replacing of the file heard in two batches, as a removal and then a new
// file, or no row of the revert's write at all.
Result<void> moved_by_own_reverts(db::Connection& connection, const std::string& project_id, const std::string& task_id,
                                  const std::string& window_start, RepositoryOnDemand& repo, CommandKinds& kinds,
                                  MovedFiles& moved) {
    auto files = db::queries::ticket_command_commit_files(connection, project_id, task_id, window_start,
                                                          kRevertWords, kMaxCommitWorkRows);
    if (!files) return fail(files.error());
    // Each reverted commit's message: the record's, else git's own.
    std::map<std::string, std::optional<std::string>> messages;
    for (const auto& file : *files) {
        auto kind = kinds.of(file.command_row);
        if (!kind) return fail(kind.error());
        if (*kind != Moved::Reverted) continue;
        const auto reverted = reverted_commit_named(file.commit_message);
        if (!reverted) continue;
        auto [known, added] = messages.try_emplace(*reverted);
        if (added) {
            auto stored = db::queries::stored_commit_message(connection, project_id, *reverted);
            if (!stored) return fail(stored.error());
            known->second = *stored;
            if (!known->second && repo.get()) known->second = vcs::commit_message_of(repo.get(), *reverted);
        }
        if (!known->second) continue;
        if (const auto ticket = other_ticket(*known->second, task_id)) {
            moved[{Moved::Reverted, *ticket, *reverted}].push_back(file.path);
        }
    }
    return {};
}

// A commit the ticket's own command made from another ticket's (a cherry-pick's copy, a rebased
// commit) carries that ticket's line too, so one file brought in meets both the commit and its
// copy. What came in is the work of whoever first made it: a file is named under the earliest of
// that ticket's commits only, and of two made in one second, under the one HEAD does not hold (a
// copy is made where HEAD is). A revert names the commit it undid, never a copy: two reverts of
// one file are two acts, each said.
void name_first_makers_only(MovedFiles& moved, RepositoryOnDemand& repo) {
    std::map<std::tuple<Moved, std::string, std::string>, std::vector<std::string>> commits_of_file;
    for (const auto& [key, paths] : moved) {
        const auto& [kind, ticket, commit] = key;
        if (kind == Moved::Reverted) continue;
        for (const std::string& path : paths) commits_of_file[{kind, ticket, path}].push_back(commit);
    }
    const bool several = std::any_of(commits_of_file.begin(), commits_of_file.end(),
                                     [](const auto& entry) { return entry.second.size() > 1; });
    if (!several || !repo.get()) return;
    // (committer's time, whether HEAD holds it): the smallest is the first maker.
    using Order = std::pair<std::int64_t, bool>;
    std::map<std::string, std::optional<Order>> orders;
    const auto time_of = [&](const std::string& commit) {
        auto [at, added] = orders.try_emplace(commit);
        if (added) {
            if (const auto time = vcs::commit_time(repo.get(), commit)) {
                at->second = Order{*time, vcs::head_holds_commit(repo.get(), commit)};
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

// A rebase rewrites the commits it replays, so one revert may meet the commit it undid twice: as
// it was before the rebase (the record's row, the revert's own message) and as its copy HEAD holds
// now (git's history). That is one commit undone, named once: a file of a reverted commit HEAD no
// longer holds goes to the ticket's reverted commit HEAD holds that made the same change of it.
// Two commits HEAD holds are two commits, each undone.
void name_rewritten_reverts_once(MovedFiles& moved, RepositoryOnDemand& repo) {
    std::map<std::string, std::vector<std::string>> reverted_of_ticket;
    for (const auto& [key, paths] : moved) {
        const auto& [kind, ticket, commit] = key;
        if (kind == Moved::Reverted) reverted_of_ticket[ticket].push_back(commit);
    }
    const bool several = std::any_of(reverted_of_ticket.begin(), reverted_of_ticket.end(),
                                     [](const auto& entry) { return entry.second.size() > 1; });
    if (!several || !repo.get()) return;
    for (const auto& [ticket, commits] : reverted_of_ticket) {
        if (commits.size() < 2) continue;
        std::vector<std::string> held, gone;
        for (const std::string& commit : commits) {
            (vcs::head_holds_commit(repo.get(), commit) ? held : gone).push_back(commit);
        }
        for (const std::string& commit : gone) {
            auto& paths = moved[{Moved::Reverted, ticket, commit}];
            std::erase_if(paths, [&](const std::string& path) {
                const auto change = vcs::path_change_of(repo.get(), commit, path);
                if (!change) return false;
                for (const std::string& copy : held) {
                    if (vcs::path_change_of(repo.get(), copy, path) != change) continue;
                    auto& kept = moved[{Moved::Reverted, ticket, copy}];
                    if (std::find(kept.begin(), kept.end(), path) == kept.end()) kept.push_back(path);
                    return true;
                }
                return false;
            });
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
    RepositoryOnDemand repo(repo_path);
    if (auto stored = moved_by_stored_commits(connection, project_id, task_id, window_start, repo, kinds, moved);
        !stored) {
        return fail(stored.error());
    }
    if (auto in_git = moved_by_commits_in_git(connection, project_id, task_id, window_start, repo, kinds, moved);
        !in_git) {
        return fail(in_git.error());
    }
    if (auto reverts = moved_by_own_reverts(connection, project_id, task_id, window_start, repo, kinds, moved);
        !reverts) {
        return fail(reverts.error());
    }
    name_first_makers_only(moved, repo);
    name_rewritten_reverts_once(moved, repo);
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
