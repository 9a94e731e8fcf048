/*
 * Reads a proposal and moves it from pending to a final status. Accepting and rejecting both start
 * with get_pending_enforcement_proposal and end in set_enforcement_proposal_status, which reads
 * the row back. Accepting also runs apply_proposal in between, with a savepoint around both
 * writes. Errors from each step are passed up unchanged.
 */
#include "services/enforcement/proposals.hpp"

#include <fmt/format.h>

#include "db/savepoint.hpp"
#include "services/enforcement/apply.hpp"

namespace kestrune::services::enforcement {

namespace {
constexpr std::string_view kAcceptSavepoint = "enforcement_accept";
// Statuses are compared as exact text, so "Accepted" is not kAccepted.
constexpr std::string_view kPending = "pending";
constexpr std::string_view kAccepted = "accepted";
constexpr std::string_view kRejected = "rejected";

AppError proposal_not_found(const std::string& id) {
    return AppError::not_found(fmt::format("enforcement proposal not found: {}", id));
}
}  // namespace

// Accepted and rejected are final: a proposal is settled once.
Result<EnforcementProposal> get_pending_enforcement_proposal(db::Connection& connection, const std::string& id) {
    auto proposal = get_enforcement_proposal(connection, id);
    if (!proposal) return proposal;
    if (proposal->status != kPending) {
        return fail(AppError::conflict(fmt::format(
            "invalid proposal state: enforcement proposal {} is not pending (status: {})", id, proposal->status)));
    }
    return proposal;
}

Result<std::optional<EnforcementProposal>> find_enforcement_proposal(db::Connection& connection,
                                                                     const std::string& id) {
    return db::queries::select_enforcement_proposal(connection, id);
}

Result<EnforcementProposal> get_enforcement_proposal(db::Connection& connection, const std::string& id) {
    // Two layers are unwrapped: the outer result carries a database failure, the inner optional a
    // missing row, which becomes NotFound here.
    auto found = find_enforcement_proposal(connection, id);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return fail(proposal_not_found(id));
    return std::move(**found);
}

// Does not look at the current status, so a caller that settles a proposal must check that it is
// pending first, as accept and reject do.
Result<EnforcementProposal> set_enforcement_proposal_status(db::Connection& connection, const std::string& id,
                                                            const std::string& status) {
    if (status != kAccepted && status != kRejected) {
        return fail(AppError::invalid(
            fmt::format("invalid enforcement proposal status '{}': must be accepted or rejected", status)));
    }
    auto changed = db::queries::update_enforcement_proposal_status(connection, id, status);
    if (!changed) return fail(std::move(changed.error()));
    // Zero changed rows means that no proposal has this id.
    if (*changed == 0) return fail(proposal_not_found(id));
    return get_enforcement_proposal(connection, id);
}

Result<bool> accept_enforcement_proposal(db::Connection& connection, const std::string& id) {
    auto proposal = get_pending_enforcement_proposal(connection, id);
    if (!proposal) return fail(std::move(proposal.error()));
    // The target and the status change together: a status write that fails must not leave the
    // plan changed under a proposal that still reads as pending. Returning early rolls back.
    auto savepoint = db::Savepoint::begin(connection, kAcceptSavepoint);
    if (!savepoint) return fail(std::move(savepoint.error()));
    // A result of true (nothing to write) is still a success, so the proposal goes on to be marked
    // accepted.
    auto nothing_written = apply_proposal(connection, *proposal);
    if (!nothing_written) return nothing_written;
    if (auto settled = set_enforcement_proposal_status(connection, id, std::string(kAccepted)); !settled) {
        return fail(std::move(settled.error()));
    }
    // Until the release, leaving the function undoes both writes, so it has to come after the
    // status change and before the successful return.
    if (auto released = savepoint->release(); !released) return fail(std::move(released.error()));
    return nothing_written;
}

Result<EnforcementProposal> reject_enforcement_proposal(db::Connection& connection, const std::string& id) {
    auto proposal = get_pending_enforcement_proposal(connection, id);
    if (!proposal) return proposal;
    // A single status update with no target write to pair it with, so no savepoint is opened here.
    return set_enforcement_proposal_status(connection, id, std::string(kRejected));
}

}  // namespace kestrune::services::enforcement
