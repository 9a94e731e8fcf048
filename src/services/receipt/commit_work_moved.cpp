#include "services/receipt/commit_work_moved.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "db/queries/ledger_commands.hpp"
#include "db/queries/receipt_commit_work.hpp"
#include "services/risk/risk_scan.hpp"
#include "services/vcs/ticket_trailer.hpp"

namespace kestrune::services::receipt {

namespace {

// The rows read at most: a command bringing in more files than this is named by its first ones.
constexpr std::int64_t kMaxCommitWorkRows = 500;
// A commit is named by this many hex digits, as git's own short ids are.
constexpr std::size_t kShortCommitDigits = 12;

enum class Moved { Reverted, BroughtIn };

}  // namespace

Result<std::vector<ReceiptFact>> other_tickets_commits_moved(db::Connection& connection, const std::string& project_id,
                                                             const std::string& task_id,
                                                             const std::string& window_start) {
    auto rows = db::queries::ticket_changes_meeting_commits(connection, project_id, task_id, window_start,
                                                           kMaxCommitWorkRows);
    if (!rows) return fail(rows.error());
    std::map<std::string, std::optional<Moved>> commands;  // ledger row -> what its command does to commits
    std::map<std::tuple<Moved, std::string, std::string>, std::vector<std::string>> moved;
    for (const auto& row : *rows) {
        const auto tickets = vcs::ticket_trailer_values(row.commit_message);
        if (tickets.empty() || std::find(tickets.begin(), tickets.end(), task_id) != tickets.end()) continue;
        auto known = commands.find(row.command_row);
        if (known == commands.end()) {
            auto command = db::queries::ledger_command_text(connection, row.command_row);
            if (!command) return fail(command.error());
            std::optional<Moved> kind;
            // A stash put back is uncommitted work, not a commit's.
            if (*command && risk::writes_from_git_history(**command) && !risk::restores_stash_with_git(**command)) {
                kind = risk::reverts_with_git(**command) ? Moved::Reverted : Moved::BroughtIn;
            }
            known = commands.emplace(row.command_row, kind).first;
        }
        if (!known->second) continue;
        // A revert leaves what the commit replaced; anything else brings in what the commit holds.
        if (row.same_content == (*known->second == Moved::Reverted)) continue;
        moved[{*known->second, tickets.front(), row.commit_hash}].push_back(row.path);
    }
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
