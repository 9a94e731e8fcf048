// An alert notifier that keeps what it was asked to show, for tests that install it in place of
// the desktop one (services::risk::install_alert_notifier). Any thread.
#pragma once

#include <mutex>
#include <vector>

#include "services/risk/alert_notifier.hpp"

namespace kestrune::testing {

class RecordingNotifier : public services::risk::AlertNotifier {
public:
    void show(const services::risk::Notification& notification) override {
        std::lock_guard lock(mutex_);
        shown_.push_back(notification);
    }
    std::vector<services::risk::Notification> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    std::mutex mutex_;
    std::vector<services::risk::Notification> shown_;
};

}  // namespace kestrune::testing
