/*
 * Keeps one process-wide set of settlement callbacks behind a mutex and forwards lookups, accepts
 * and rejects to it. A call copies the shared pointer under the lock, then runs the callback with
 * the lock released, so replacing the set meanwhile does not free it under a running call. An
 * absent set or an empty member ends in the unavailable error instead.
 */
#include "sync/proposal_seam.hpp"

#include <memory>
#include <mutex>

#include "core/poison_mutex.hpp"
#include "logging/log.hpp"

namespace kestrune::sync {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::sync::domain";
constexpr std::string_view kNotBuiltText = "enforcement proposals are not built in this version";

// Built on first use, so an install made during static initialisation still finds it. The pointer
// is null until then.
core::PoisonMutex<std::shared_ptr<const ProposalSettlement>>& installed() {
    static core::PoisonMutex<std::shared_ptr<const ProposalSettlement>> settlement;
    return settlement;
}

std::shared_ptr<const ProposalSettlement> current() { return *installed().lock_ignoring_poison(); }

AppError not_built() {
    static std::once_flag logged;
    std::call_once(logged, [] { logging::debug(kTarget, "not built", {{"seam", "enforcement_proposals"}}); });
    return AppError::unavailable(std::string(kNotBuiltText));
}

}  // namespace

// Later calls see the new set; one already running finishes on the old.
void install_proposal_settlement(ProposalSettlement settlement) {
    *installed().lock_ignoring_poison() = std::make_shared<const ProposalSettlement>(std::move(settlement));
}

Result<bool> proposal_exists(db::Connection& connection, const std::string& id) {
    auto settlement = current();
    if (!settlement || !settlement->exists) return fail(not_built());
    return settlement->exists(connection, id);
}

Result<void> accept_proposal(db::Connection& connection, const std::string& id) {
    auto settlement = current();
    if (!settlement || !settlement->accept) return fail(not_built());
    return settlement->accept(connection, id);
}

Result<void> reject_proposal(db::Connection& connection, const std::string& id) {
    auto settlement = current();
    if (!settlement || !settlement->reject) return fail(not_built());
    return settlement->reject(connection, id);
}

}  // namespace kestrune::sync
