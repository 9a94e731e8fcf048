/*
 * Holds one process-wide set of follow-up callbacks behind a mutex and forwards two calls to
 * whatever is installed. A call copies the shared pointer under the lock and runs the callback
 * after releasing it, so a callback may install another set without deadlock, and a set replaced
 * meanwhile stays alive until the calls using it return.
 */
#include "services/receipt/run_followups.hpp"

#include <memory>
#include <mutex>

#include "core/poison_mutex.hpp"
#include "logging/log.hpp"

namespace kestrune::services::receipt {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::run";

core::PoisonMutex<std::shared_ptr<const RunFollowups>>& installed() {
    // Allocated once and not deleted, so it stays usable while static objects are destroyed at
    // exit.
    static auto* followups = new core::PoisonMutex<std::shared_ptr<const RunFollowups>>(std::make_shared<const RunFollowups>());
    return *followups;
}

std::shared_ptr<const RunFollowups> current() { return *installed().lock_ignoring_poison(); }

void note_not_built(std::once_flag& once, std::string_view seam) {
    std::call_once(once, [seam] { logging::debug(kTarget, "not built", {{"seam", seam}}); });
}

}  // namespace

void install_run_followups(RunFollowups followups) {
    *installed().lock_ignoring_poison() = std::make_shared<const RunFollowups>(std::move(followups));
}

std::optional<BypassNotice> notify_bypass_alert(db::Connection& connection, const TicketReceipt& receipt) {
    const auto followups = current();
    if (followups->notify_bypass_alert) return followups->notify_bypass_alert(connection, receipt);
    static std::once_flag once;
    note_not_built(once, "bypass_alert");
    return std::nullopt;
}

void on_new_version(const ReceiptBuildContext& context, const TicketReceipt& receipt) {
    const auto followups = current();
    if (followups->on_new_version) return followups->on_new_version(context, receipt);
    static std::once_flag once;
    note_not_built(once, "judgement_on_new_version");
}

}  // namespace kestrune::services::receipt
