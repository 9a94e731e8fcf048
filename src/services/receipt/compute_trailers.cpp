/*
 * Both results read the same change events but group them differently: one gathers the files of
 * each commit whose trailers name the ticket, the other gathers the foreign tickets that trailers
 * name. `trailer_attributed_files` only passes the grouped commits and the ticket text to
 * `CommitRuleHits`, which decides what becomes a fact. Maps and sets here key on views into the
 * event strings, so the event vector must stay alive and unchanged during a call.
 */
#include "services/receipt/compute_trailers.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "services/vcs/ticket_trailer.hpp"

namespace kestrune::services::receipt {

namespace {

constexpr std::size_t kShortCommitChars = 7;
constexpr std::size_t kNoteMinOtherTickets = 2;

}  // namespace

std::vector<TrailerCommit> trailer_commits(const std::vector<ChangeEventRow>& change_events, std::string_view task_id) {
    std::vector<TrailerCommit> groups;
    std::map<std::string_view, std::size_t> group_of;
    for (const auto& event : change_events) {
        if (!event.git_commit_hash || !event.commit_message) continue;
        const auto values = vcs::ticket_trailer_values(*event.commit_message);
        if (std::find(values.begin(), values.end(), task_id) == values.end()) continue;
        // The size is read before the push, so it is the index the new group will get: hashes a,
        // b, a give indexes 0, 1, 0.
        auto [at, added] = group_of.try_emplace(*event.git_commit_hash, groups.size());
        if (added) groups.push_back(TrailerCommit{*event.git_commit_hash, {}});
        groups[at->second].files.push_back(event.file_path);
    }
    return groups;
}

std::vector<ReceiptFact> trailer_attributed_files(const std::vector<ChangeEventRow>& change_events,
                                                  std::string_view task_id, std::string_view ticket_text) {
    const auto commits = trailer_commits(change_events, task_id);
    return collect(CommitRuleHits(commits, ticket_text));
}

std::optional<ReceiptFact> trailer_attribution_note(const std::vector<ChangeEventRow>& change_events,
                                                    std::string_view task_id) {
    std::set<std::string_view> seen_commits;
    std::set<std::string> other_tickets;
    std::vector<std::string> commits;
    for (const auto& event : change_events) {
        if (!event.git_commit_hash || !event.commit_message) continue;
        // Runs after the check for a message, so a row without one doesn't use up its commit and a
        // later complete row still counts.
        if (!seen_commits.insert(*event.git_commit_hash).second) continue;
        bool names_other = false;
        for (auto& value : vcs::ticket_trailer_values(*event.commit_message)) {
            // A commit that names this ticket and another one still counts through the other name.
            if (value == task_id) continue;
            other_tickets.insert(std::move(value));
            names_other = true;
        }
        if (names_other) commits.push_back(event.git_commit_hash->substr(0, kShortCommitChars));
    }
    // Distinct tickets are counted, not commits: one commit naming two other tickets is enough,
    // while five commits naming the same one give no note.
    if (other_tickets.size() < kNoteMinOtherTickets) return std::nullopt;
    return ReceiptFact{fmt::format("Touched files come from commits attributed to {} other tickets", other_tickets.size()),
                       std::move(commits), std::nullopt};
}

}  // namespace kestrune::services::receipt
