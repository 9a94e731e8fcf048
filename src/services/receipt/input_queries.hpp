// The commit and content reads of a ticket's receipt that need more than SQL: commits whose
// message names the ticket, with the attribution of each message, and same-content peers checked
// against their commits' ticket trailers. Run on the caller's connection under the main database
// lock; nothing here writes or keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "services/changes/commit_attribution.hpp"
#include "services/receipt/receipt_types.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::receipt {

inline constexpr std::int64_t kMaxCitingCommits = 500;

struct CommitMention {
    std::string hash;
    std::string message;
    std::string committed_at;
    changes::CommitAttribution attribution;
};

struct CommitMentions {
    std::vector<CommitMention> commits;  // ascending commit time
    bool truncated = false;              // more than `limit` commits matched
};

// Commits in the window, not matched to this ticket, whose message contains the ticket id or the
// first ticket token of `ticket_name`: the newest `limit`, oldest first, each with the attribution
// of its message. The first attribution error ends the read. (The receipt computation calls this
// `commits_citing_ticket`.)
Result<CommitMentions> commits_naming_ticket(db::Connection& connection, const std::string& project_id,
                                             const std::string& task_id, const std::string& ticket_name,
                                             const std::string& window_start, std::int64_t limit);

// The ticket's own commits in the window, as a JSON array of hashes: those whose message the
// commit attribution gives to the ticket (its trailer line, or its token in the subject where the
// project allows that). A commit without the ticket's line is not the ticket's, whoever's work it
// carries; the newest `kMaxCitingCommits` candidates are read.
Result<std::string> ticket_commits_json(db::Connection& connection, const std::string& project_id,
                                        const std::string& task_id, const std::string& ticket_name,
                                        const std::string& window_start);

// Files whose content this ticket's agent changes left and that a commit of another ticket of the
// same phase carries at the same path: a trailer-class peer, or an agent-class peer whose commit
// message has a ticket trailer naming its own ticket. Unique rows ordered by path, peer ticket,
// blob; at most 500. (The receipt computation calls this `same_content_elsewhere`.)
Result<std::vector<SameContentRow>> same_blob_peers(db::Connection& connection, const std::string& project_id,
                                                    const std::string& task_id, const std::string& window_start);

}  // namespace kestrune::services::receipt
