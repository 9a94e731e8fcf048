/*
 * A flag that is set once under a mutex, and a condition variable that wakes its waiters.
 */
#include "services/monitor/records_handled.hpp"

namespace kestrune::services::monitor {

void RecordsHandled::done() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
}

bool RecordsHandled::is_done() {
    std::lock_guard lock(mutex_);
    return done_;
}

bool RecordsHandled::wait_until(Clock::time_point deadline, const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    // Returns the flag itself, so one already set wins over a past deadline or a stop request.
    return changed_.wait_until(lock, stop, deadline, [&] { return done_; });
}

}  // namespace kestrune::services::monitor
