// Enforcement proposals: reading one, and settling it by accepting it into the plan or rejecting
// it. Proposals reach the table through sync; nothing here creates one.
//
// Every operation works on a connection the caller holds for the whole call (the sync apply on
// its own connection and transaction); none takes a lock. Accepting writes the proposal's target
// and its status inside the savepoint "enforcement_accept": both change or neither does.
// Whether the caller may settle a proposal at all (a remote accept must come from a maintainer)
// is the caller's check, made before calling.
//
// Failures carry a kind: NotFound for a missing proposal or target, Conflict for a settled or a
// stale proposal, Invalid for a malformed payload, the database's own error otherwise.
#pragma once

#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "db/queries/enforcement.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::enforcement {

using db::queries::EnforcementProposal;

// NotFound "enforcement proposal not found: <id>" when there is no such proposal.
Result<EnforcementProposal> get_enforcement_proposal(db::Connection& connection, const std::string& id);
// None when there is no such proposal.
Result<std::optional<EnforcementProposal>> find_enforcement_proposal(db::Connection& connection,
                                                                     const std::string& id);

// The proposal when it is still pending; a settled one fails with Conflict "invalid proposal
// state: enforcement proposal <id> is not pending (status: <status>)".
Result<EnforcementProposal> get_pending_enforcement_proposal(db::Connection& connection, const std::string& id);

// Sets the status to "accepted" or "rejected" (any other text is refused before the database is
// touched: "invalid enforcement proposal status '<status>': must be accepted or rejected") and
// returns the proposal read back. Never writes "pending".
Result<EnforcementProposal> set_enforcement_proposal_status(db::Connection& connection, const std::string& id,
                                                            const std::string& status);

// Writes the pending proposal's payload into its target and marks it accepted. True when nothing
// had to be written (a spec document that already had a file mapping). A proposal that is not
// pending fails with "invalid proposal state: enforcement proposal <id> is not pending (status:
// <status>)"; any failure leaves the target and the status as they were.
Result<bool> accept_enforcement_proposal(db::Connection& connection, const std::string& id);

// Marks the pending proposal rejected and returns it; neither its payload nor its target is read.
Result<EnforcementProposal> reject_enforcement_proposal(db::Connection& connection, const std::string& id);

}  // namespace kestrune::services::enforcement
