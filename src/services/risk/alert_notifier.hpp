// The seam through which the program shows a desktop notification. The window shell installs the
// real notifier at start-up; until one is installed (headless runs, tests, machines without a
// notification service) a notification is logged at INFO by its title and otherwise dropped.
//
// Any thread may notify; installing is expected once, at start-up, but is safe at any time.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kestrune::services::risk {

struct Notification {
    std::string title;
    std::string body;
    bool operator==(const Notification&) const = default;
};

class AlertNotifier {
public:
    virtual ~AlertNotifier() = default;
    virtual void show(const Notification& notification) = 0;
};

// Replaces the process-wide notifier; null removes it.
void install_alert_notifier(std::shared_ptr<AlertNotifier> notifier);
// Hands each notification, in order, to the installed notifier. Never call under the database lock.
void show_notifications(const std::vector<Notification>& notifications);

}  // namespace kestrune::services::risk
