// The four windowed reads of a ticket's evidence that gathering runs, with the row caps that keep
// a receipt build bounded: the ticket's session touches, its change events (with the trailer events
// of the commits that cite it), the commits that cite it and the topology nodes in its touched
// files. When a cap cuts the evidence the caller is told (`truncated`) and one warning is logged.
// Run on the caller's connection under the main database lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/receipt_inputs_ticket.hpp"
#include "services/receipt/input_queries.hpp"
#include "services/receipt/receipt_types.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::receipt {

inline constexpr std::size_t kMaxChangeRows = 20000;
inline constexpr std::size_t kCitingCommitsKept = 10;

// One column (session id or path) of the ticket's qualifying touches, in touch order.
Result<std::vector<std::string>> touch_column_in_window(db::Connection& connection, db::queries::TouchColumn column,
                                                        const std::string& project_id, const std::string& task_id,
                                                        const std::string& window_start);

struct TicketChangeEvents {
    std::vector<ChangeEventRow> rows;  // oldest first: timestamp (UTC, ms, Z), then insertion
    bool truncated = false;
};

// Both read over the commits that name the ticket, which the caller read once with
// `commits_naming_ticket` (limit 500): the commit read and the attribution of every commit are the
// gathering's dearest part.
//
// The newest kMaxChangeRows agent-class events of the ticket, plus the trailer events of other
// tickets' commits whose message cites this ticket (outside the cap), each event once. Timestamps
// are returned in canonical UTC form.
Result<TicketChangeEvents> ticket_change_events(db::Connection& connection, const std::string& project_id,
                                                const std::string& task_id, const std::string& window_start,
                                                const CommitMentions& mentions);
// The newest ten (commit hash, text) pairs of commits whose message the attribution relates to
// this ticket, oldest first.
std::vector<CitingCommit> citing_commits(const CommitMentions& mentions, const std::string& task_id);

// Topology nodes (route, handler, table, ipc_command) of the window whose source file, slashed,
// is one of `touched_paths`; empty without reading when there are no touched paths.
Result<std::vector<TopologyNodeRow>> ticket_topology_nodes(db::Connection& connection, const std::string& project_id,
                                                           const std::string& task_id,
                                                           const std::string& window_start,
                                                           const std::vector<std::string>& touched_paths);

}  // namespace kestrune::services::receipt
