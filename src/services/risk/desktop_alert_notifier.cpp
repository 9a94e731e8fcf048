/*
 * Hands a notification to the platform and logs both ways it can go unseen, an error or a false
 * result, without telling the caller.
 */
#include "services/risk/desktop_alert_notifier.hpp"

#include "logging/log.hpp"
#include "platform/desktop_notifier.hpp"

namespace kestrune::services::risk {

namespace {
constexpr std::string_view kTarget = "kestrune_lib::services::risk::notifier";
}  // namespace

void DesktopAlertNotifier::show(const Notification& notification) {
    auto shown = platform::show_desktop_notification(notification.title, notification.body);
    // The error case comes first because `*shown` may be read only when the call succeeded.
    if (!shown) {
        logging::info(kTarget, "desktop notification not shown",
                      {{"title", notification.title}, {"error", shown.error().to_string()}});
    } else if (!*shown) {
        logging::info(kTarget, "desktop notification not shown: no session bus", {{"title", notification.title}});
    }
}

}  // namespace kestrune::services::risk
