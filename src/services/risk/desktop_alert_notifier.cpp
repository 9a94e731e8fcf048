#include "services/risk/desktop_alert_notifier.hpp"

#include "logging/log.hpp"
#include "platform/desktop_notifier.hpp"

namespace kestrune::services::risk {

void DesktopAlertNotifier::show(const Notification& notification) {
    if (auto shown = platform::show_desktop_notification(notification.title, notification.body); !shown) {
        logging::info("kestrune_lib::services::risk::notifier", "desktop notification not shown",
                      {{"title", notification.title}, {"error", shown.error().to_string()}});
    }
}

}  // namespace kestrune::services::risk
