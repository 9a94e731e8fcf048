// Moving a file's evidence from one ticket to another: the change events and write-ledger rows of
// the file change ticket, and the source ticket's newest receipt records the fact "file
// reattributed to another ticket". Shared by the confirmation of a proposed move and by the flag
// answers that move files at the user's word.
//
// Every call runs on the main connection the caller holds under the labelled lock and opens no
// transaction of its own: a failure returns at once and undoing earlier steps is left to the
// caller's savepoint or transaction. Paths are compared with backslashes read as slashes on both
// sides (the stored rows' and the one given).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::db::queries {
struct PendingMove;
struct TicketReceipt;
}  // namespace kestrune::db::queries

namespace kestrune::services::policy {

// One fact to add to a receipt's `facts_json`: written as {"evidence":[...],"fact":"..."}.
struct MovedFact {
    std::string fact;
    std::vector<std::string> evidence;
};

// The fact a reattribution writes: "file reattributed to another ticket", evidence [path, target].
MovedFact reattributed_fact(std::string_view path, std::string_view to_task_id);

// Gives the move's file to its target ticket: change events matched to the source ticket (by path
// or by the path before a rename) and write-ledger rows recorded under it (then marked
// `bound_by_confirmation`), limited to the move's session when it names one and, for a
// same-content proposal, to its content id. A same-content proposal without a content id moves
// nothing and runs no statement. The number of rows moved.
Result<std::uint64_t> move_file_rows(db::Connection& connection, const db::queries::PendingMove& move);

// Appends to the receipt's facts those not already there (equal members, values and evidence
// order; facts added by this call count too) and writes the array back compactly with members in
// name order, the receipt's sections unchanged. Stored text that is no JSON array counts as no
// facts. Nothing appended: 0, nothing written (even for a receipt that no longer exists). A row
// gone before the write: Other "ticket receipt not found: <id>". The number of facts appended.
Result<std::uint64_t> append_receipt_facts(db::Connection& connection, const db::queries::TicketReceipt& receipt,
                                           const std::vector<MovedFact>& facts);

// The user's move of `paths` from one ticket to another: for each path, in order, a confirmed
// user move is recorded, every row of the file moves whatever its session and content, and when
// rows moved the other pending proposals of the path out of `from_task_id` are dismissed and the
// reattribution fact is kept; the kept facts then go to the from ticket's newest receipt. A from
// ticket without receipts records nothing and gives 0. The total number of rows moved. Run it
// inside the caller's transaction; receipts are not queued for a rebuild here.
Result<std::uint64_t> reattribute_file_evidence(db::Connection& connection, std::string_view project_id,
                                                std::string_view from_task_id, std::string_view to_task_id,
                                                const std::vector<std::string>& paths);

// The ticket's change events of the paths by an agent (provenance agent, agent_shell or trailer),
// matched by path or by the path before a rename; a path given twice counts twice. A ticket
// without receipts gives 0 without counting.
Result<std::uint64_t> count_agent_changes_of_path(db::Connection& connection, std::string_view project_id,
                                                  std::string_view task_id, const std::vector<std::string>& paths);

}  // namespace kestrune::services::policy
