// The update commands. The check and the install belong to the updater, which is not built yet;
// the pending offer they share is registered from the start, so the page reads what there is
// (nothing, in this build) and meets the refusals it will meet later.
#include "ipc/command_groups.hpp"

#include <fmt/format.h>

#include "core/poison_mutex.hpp"
#include "updater/pending_update.hpp"

namespace kestrune::ipc {

namespace {

// The pending offer's JSON text, or none; an `internal` error when its lock is poisoned.
Result<std::optional<std::string>> pending_offer(updater::PendingUpdate& pending) {
    auto offer = pending.offer_json.lock();
    if (!offer) return fail(AppError::internal(fmt::format("pending-update lock poisoned: {}", core::kPoisonedLockText)));
    return **offer;
}

}  // namespace

Outcome install_update(CommandCall& call) {
    auto pending = call.pending_update();
    if (!pending) return fail(std::move(pending.error()));
    if (auto channel = call.channel("onEvent"); !channel) return fail(std::move(channel.error()));
    auto offer = pending_offer(**pending);
    if (!offer) return fail(std::move(offer.error()));
    if (!*offer) return fail(AppError::conflict("no pending update; call check_for_update first"));
    return not_implemented(call);
}

Outcome check_for_update(CommandCall& call) {
    if (auto pending = call.pending_update(); !pending) return fail(std::move(pending.error()));
    return not_implemented(call);
}

Outcome get_pending_update(CommandCall& call) {
    auto pending = call.pending_update();
    if (!pending) return fail(std::move(pending.error()));
    auto offer = pending_offer(**pending);
    if (!offer) return fail(std::move(offer.error()));
    return offer->value_or("null");
}

}  // namespace kestrune::ipc
