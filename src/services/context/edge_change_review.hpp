// The developer's review of the edge changes the deriver proposes: the project's pending
// proposals, and accepting or rejecting one.
//
// Only a removal of an edge that still exists and is still automatic acts on an edge: accepting
// deletes it, rejecting keeps it as a manual edge (origin "manual", no confidence, signals "{}",
// never verified), each through the local-write road as an operation on "context_edge". Any other
// proposal (an add, or a removal whose edge is gone or no longer automatic) is settled without
// touching an edge, with one INFO line for the removals. Either way the proposal is then reviewed,
// the actor kind written as its reviewer.
//
// The steps are not one transaction: the edge's change commits first. Should a later step fail,
// the proposal stays pending and the next review finds the edge gone or manual and settles it.
// Errors: Invalid "only status=pending is supported in v1, got <status>" (before any lock);
// NotFound "edge_change_event not found: <id>"; Conflict "edge_change_event <id> already reviewed
// (<user_action>)"; the road's refusals; Internal "clear last_verified_at: <database error>";
// NotFound "edge_change_event not found or already reviewed: <id>" when the row stopped being
// pending meanwhile. Each operation holds the main database lock under `holder` throughout, so two
// reviews of one proposal are serialised. Safe to call from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/edge_change_events.hpp"
#include "sync/local_write.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::context {

using db::queries::EdgeChangeEvent;

enum class EdgeReview { Accept, Reject };

enum class EdgeReviewOutcome {
    Removed,         // an accepted removal deleted its auto edge
    Promoted,        // a rejected removal kept its auto edge as a manual one
    AlreadySettled,  // nothing was left to do on an edge
};

class EdgeChangeReview {
public:
    // `db` may be null (every operation then fails Unavailable).
    EdgeChangeReview(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road);

    // The project's pending proposals, newest first; `status` absent means "pending", the only
    // status served. An unknown project gives an empty list.
    Result<std::vector<EdgeChangeEvent>> list(const char* holder, const std::string& project_id,
                                              const std::optional<std::string>& status) const;

    Result<EdgeReviewOutcome> review(const char* holder, const std::string& id, EdgeReview verdict,
                                     sync::WriteActor actor) const;

private:
    std::shared_ptr<db::DbMutex> db_;
    std::shared_ptr<const sync::LocalWriteRoad> road_;
};

}  // namespace kestrune::services::context
