/*
 * Holds one process-wide notifier behind a mutex and passes notifications to it, or logs their
 * titles when there is none.
 */
#include "services/risk/alert_notifier.hpp"

#include <mutex>

#include "logging/log.hpp"

namespace kestrune::services::risk {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::risk::notifier";

std::mutex notifier_mutex;
std::shared_ptr<AlertNotifier> installed;

// Returns a shared copy, so show() runs outside the mutex and a notifier replaced meanwhile lives
// until its caller is done.
std::shared_ptr<AlertNotifier> current_notifier() {
    std::lock_guard lock(notifier_mutex);
    return installed;
}

}  // namespace

void install_alert_notifier(std::shared_ptr<AlertNotifier> notifier) {
    std::lock_guard lock(notifier_mutex);
    installed = std::move(notifier);
}

void show_notifications(const std::vector<Notification>& notifications) {
    // Fetched once, so a whole batch goes to the same notifier.
    const auto notifier = current_notifier();
    for (const auto& notification : notifications) {
        // The body may quote a command; only the title goes to the log.
        if (notifier) notifier->show(notification);
        else logging::info(kTarget, "desktop notification not shown: no notifier installed", {{"title", notification.title}});
    }
}

}  // namespace kestrune::services::risk
