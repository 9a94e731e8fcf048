/*
 * Turns candidate rows from the database into receipt evidence by applying checks the queries
 * leave open. Two of the reads pass each commit message through the ticket attribution: one hands
 * the whole result to its caller, the other uses it as a filter and returns the hashes as JSON
 * text. The third drops same-content peers whose commit does not vouch for their ticket. The first
 * failing query or attribution becomes the returned error, so no partial list gets out.
 */
#include "services/receipt/input_queries.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "db/queries/receipt_inputs.hpp"
#include "services/receipt/path_rules.hpp"
#include "util/json/writer.hpp"
#include "services/vcs/ticket_trailer.hpp"

namespace kestrune::services::receipt {

namespace {

// An agent-class peer counts only when its own commit's trailer names its ticket: the commit was
// made for that ticket, not merely stamped to it.
bool peer_commit_names_its_ticket(const db::queries::SameBlobRow& row) {
    // The class alone settles a trailer peer, so its message is not parsed. For other rows a
    // missing message counts as no proof, and among several trailer values one equal to the row's
    // ticket id is enough.
    if (row.peer_class == "trailer") return true;
    if (!row.peer_message) return false;
    const std::vector<std::string> values = vcs::ticket_trailer_values(*row.peer_message);
    return std::find(values.begin(), values.end(), row.task_id) != values.end();
}

}  // namespace

Result<CommitMentions> commits_naming_ticket(db::Connection& connection, const std::string& project_id,
                                             const std::string& task_id, const std::string& ticket_name,
                                             const std::string& window_start, std::int64_t limit) {
    auto rows = db::queries::commit_rows_naming_ticket(connection, project_id, task_id, changes::ticket_token_in(ticket_name),
                                                       window_start, limit);
    if (!rows) return fail(rows.error());
    CommitMentions mentions;
    mentions.truncated = rows->truncated;
    mentions.commits.reserve(rows->commits.size());
    for (db::queries::NamingCommitRow& row : rows->commits) {
        // Must run before the moves below, which empty the row's message and time.
        auto attribution = changes::infer_ticket_from_commit(connection, project_id, row.message, row.committed_at);
        if (!attribution) return fail(attribution.error());
        mentions.commits.push_back(
            CommitMention{std::move(row.hash), std::move(row.message), std::move(row.committed_at), std::move(*attribution)});
    }
    return mentions;
}

Result<std::string> ticket_commits_json(db::Connection& connection, const std::string& project_id,
                                        const std::string& task_id, const std::string& ticket_name,
                                        const std::string& window_start) {
    auto rows = db::queries::commit_rows_naming_ticket(connection, project_id, task_id,
                                                       changes::ticket_token_in(ticket_name), window_start,
                                                       kMaxCitingCommits, true);
    if (!rows) return fail(rows.error());
    // Started as an explicit array so that a ticket without commits gives an empty array; a
    // default JSON value would be null.
    nlohmann::json hashes = nlohmann::json::array();
    for (const db::queries::NamingCommitRow& row : rows->commits) {
        auto tickets = changes::commit_ticket(connection, project_id, row.message, row.committed_at);
        if (!tickets) return fail(tickets.error());
        const bool ours = std::any_of(tickets->begin(), tickets->end(),
                                      [&](const changes::AttributedTicket& ticket) { return ticket.task_id == task_id; });
        if (ours) hashes.push_back(row.hash);
    }
    return util::json::write(hashes);
}

Result<std::vector<SameContentRow>> same_blob_peers(db::Connection& connection, const std::string& project_id,
                                                    const std::string& task_id, const std::string& window_start) {
    auto rows = db::queries::same_blob_rows(connection, project_id, task_id, window_start);
    if (!rows) return fail(rows.error());
    std::vector<SameContentRow> peers;
    for (db::queries::SameBlobRow& row : *rows) {
        // Reads the row's ticket id and message, so it has to come before the row is moved from.
        if (!peer_commit_names_its_ticket(row)) continue;
        SameContentRow peer{slash_path(row.path), std::move(row.blob_oid), std::move(row.task_id), std::move(row.task_name)};
        // Compares whole peers after the path is slashed. The linear search keeps the order of the
        // query, and the row limit of the read keeps it affordable.
        if (std::find(peers.begin(), peers.end(), peer) != peers.end()) continue;
        peers.push_back(std::move(peer));
    }
    return peers;
}

}  // namespace kestrune::services::receipt
