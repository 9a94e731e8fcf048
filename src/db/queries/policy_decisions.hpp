// What the policy's stored decisions read across a ticket: the justification records of every
// ledger entry of the ticket's receipts, the newest bypass time among them, and the agent's
// removals of files that a receipt reports as deleted tests. The caller holds the lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// The `justification_json` of every ledger entry of the ticket's receipts (no order promised).
Result<std::vector<std::string>> ticket_justification_texts(Connection& connection, std::string_view task_id);

// The greatest `bypass_at` text among the valid justifications of the ticket's entries.
Result<std::optional<std::string>> ticket_latest_bypass_at(Connection& connection, std::string_view task_id);

// A deletion, or a rename away, of a file by an agent of the ticket: the path it removed (the old
// path of a rename, NULL when a rename has none) and the event's stored time.
struct AgentRemovalRow {
    std::optional<std::string> path;
    std::string timestamp;
    bool operator==(const AgentRemovalRow&) const = default;
};

// The ticket's removals by `agent` and `agent_shell` changes, after `since` when given.
Result<std::vector<AgentRemovalRow>> agent_removal_rows(Connection& connection, std::string_view project_id,
                                                        std::string_view task_id,
                                                        const std::optional<std::string>& since);

}  // namespace kestrune::db::queries
