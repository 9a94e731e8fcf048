// The alert notifier the program installs at start-up: each notification on the desktop through
// the platform's notification service. A failure to show one is logged at INFO and dropped: a
// notice must never fail the hook call that raised it.
#pragma once

#include "services/risk/alert_notifier.hpp"

namespace kestrune::services::risk {

class DesktopAlertNotifier : public AlertNotifier {
public:
    void show(const Notification& notification) override;
};

}  // namespace kestrune::services::risk
