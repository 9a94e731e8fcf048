// The user's decision on a proposed move of a file between tickets, and the moves a receipt's
// facts propose.
//
// Confirming moves the file's evidence to the target ticket (reattribute.hpp), marks the proposal
// confirmed and records the fact on the source ticket's newest receipt, all inside the savepoint
// "policy_move": a failed step leaves the database as it was. Both tickets' receipts are queued
// for a rebuild only after the savepoint is released. Dismissing only marks the proposal.
//
// Every call runs on the main connection the caller holds under the labelled lock. Outcomes other
// than `Decided` change nothing; a database failure is an error, not an outcome.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/pending_moves.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::policy {

enum class MoveOutcome {
    Decided,           // confirmed (or dismissed); the row as stored now is in `move`
    NotFound,          // no row has that id, or it belongs to another project
    AlreadyDecided,    // the row is no longer pending
    TargetMissing,     // confirm only: the target ticket is not a task of the project
    TargetIneligible,  // confirm only: the target is done or archived, or its spec is not human-authored
    NothingToMove,     // confirm only: no row of the file is left on the source ticket
};

struct MoveDecision {
    MoveOutcome outcome = MoveOutcome::NotFound;
    std::optional<db::queries::PendingMove> move;  // set for `Decided` only
};

Result<MoveDecision> confirm_pending_move(db::Connection& connection, std::string_view project_id,
                                          std::string_view move_id);
Result<MoveDecision> dismiss_pending_move(db::Connection& connection, std::string_view project_id,
                                          std::string_view move_id);

// A move a receipt's same-content facts propose, as the board and the digest list it.
struct ProposedMove {
    std::string path;  // as the fact's evidence gives it
    std::string to_task_id;
    std::string to_task_name;
    std::optional<std::string> move_id;  // the stored proposal, none when no row exists
    bool operator==(const ProposedMove&) const = default;
};

// The proposals of the facts in fact order, without those whose stored row is decided and those
// whose target ticket is no task of the project.
Result<std::vector<ProposedMove>> receipt_pending_moves(db::Connection& connection, std::string_view project_id,
                                                        std::string_view task_id, std::string_view facts_json);

// The API form of a move: the row without its project, content id and session.
struct PendingMoveView {
    std::string id;
    std::string receipt_id;
    std::string path;
    std::string from_task_id;
    std::string to_task_id;
    std::string source;  // "agent_justify", "same_blob" or "user"
    std::string status;  // "pending", "confirmed" or "dismissed"
    std::string created_at;
    std::optional<std::string> decided_at;
    bool operator==(const PendingMoveView&) const = default;
};

PendingMoveView pending_move_view(const db::queries::PendingMove& move);

}  // namespace kestrune::services::policy
