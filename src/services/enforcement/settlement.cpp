/*
 * Lists and settles proposals under the main database lock, and connects the sync layer to the
 * accept and reject operations. A settlement takes the lock, checks that the proposal is pending,
 * sends a domain operation down the local-write road and reads the row back. The status change
 * itself is made by the callbacks that install_into_sync registers, not by
 * settle_enforcement_proposal.
 */
#include "services/enforcement/settlement.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"
#include "services/enforcement/proposals.hpp"
#include "sync/proposal_seam.hpp"

namespace kestrune::services::enforcement {

namespace {
constexpr std::string_view kEntity = "enforcement_proposal";
// Must stay in step with the status texts in proposals.cpp, which are defined there separately.
constexpr std::array<std::string_view, 3> kStatuses = {"pending", "accepted", "rejected"};

// The null test precedes the dereference. Callers keep the returned guard in a local variable so
// that the lock lasts for their whole run.
Result<db::DbLockGuard> hold(const std::shared_ptr<db::DbMutex>& db, const char* holder) {
    if (!db) return fail(AppError::unavailable("the main database is not open"));
    return db::lock_db(*db, holder);
}

std::string_view operation_name(Settlement settlement) {
    return settlement == Settlement::Accept ? "accept_proposal" : "reject_proposal";
}
}  // namespace

bool is_proposal_status(std::string_view status) {
    return std::find(kStatuses.begin(), kStatuses.end(), status) != kStatuses.end();
}

Result<std::vector<db::queries::EnforcementProposal>> list_enforcement_proposals(
    const std::shared_ptr<db::DbMutex>& db, const char* holder, const std::string& project_id,
    const std::optional<std::string>& status) {
    auto connection = hold(db, holder);
    if (!connection) return fail(std::move(connection.error()));
    // An unknown project is not an empty list: the page says so instead of showing nothing.
    if (auto project = db::queries::get_project_row(**connection, project_id); !project) {
        return fail(std::move(project.error()));
    }
    // `status` is passed on as given; a caller that wants an unknown filter refused asks
    // is_proposal_status first.
    return db::queries::select_project_proposals(**connection, project_id, status);
}

Result<db::queries::EnforcementProposal> settle_enforcement_proposal(const std::shared_ptr<db::DbMutex>& db,
                                                                     const char* holder,
                                                                     const sync::LocalWriteRoad& road,
                                                                     const std::string& id, Settlement settlement,
                                                                     sync::WriteActor actor) {
    auto connection = hold(db, holder);
    if (!connection) return fail(std::move(connection.error()));
    // Checked before the operation is built, so that a refused settlement takes no device counter;
    // the operation checks again inside its transaction.
    auto proposal = get_pending_enforcement_proposal(**connection, id);
    if (!proposal) return proposal;
    // The project id comes from the stored proposal, not from the caller, so the operation is
    // written for the project that owns it. For id "p1" the arguments are {"proposal_id":"p1"}.
    auto written = road.domain(**connection, proposal->project_id, kEntity, id, operation_name(settlement),
                               nlohmann::json{{"proposal_id", id}}, actor);
    if (!written) return fail(std::move(written.error()));
    // `proposal` was read before the write and still says pending, hence the second read under the
    // same hold.
    return get_enforcement_proposal(**connection, id);
}

// The callbacks work on the connection they are given and do not call hold, since
// settle_enforcement_proposal already has the lock while its write runs.
void install_into_sync() {
    sync::install_proposal_settlement(sync::ProposalSettlement{
        .exists = [](db::Connection& connection, const std::string& id) -> Result<bool> {
            // Uses find rather than get, so a missing proposal is the answer false and not a
            // NotFound failure.
            auto found = find_enforcement_proposal(connection, id);
            if (!found) return fail(std::move(found.error()));
            return found->has_value();
        },
        .accept = [](db::Connection& connection, const std::string& id) -> Result<void> {
            auto accepted = accept_enforcement_proposal(connection, id);
            if (!accepted) return fail(std::move(accepted.error()));
            // The bool is dropped: a spec document that already had a mapping counts as accepted
            // like any other.
            return {};
        },
        .reject = [](db::Connection& connection, const std::string& id) -> Result<void> {
            auto rejected = reject_enforcement_proposal(connection, id);
            if (!rejected) return fail(std::move(rejected.error()));
            return {};
        },
    });
}

}  // namespace kestrune::services::enforcement
