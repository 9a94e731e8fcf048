/*
 * Turns accept failures into waits, with a separate doubling delay per error class but one shared
 * log count, which successes leave alone.
 */
#include "net/accept_backoff.hpp"

#include <algorithm>
#include <cerrno>

namespace kestrune::net {

bool AcceptBackoff::is_resource_exhaustion(int errno_value) {
    return errno_value == EMFILE || errno_value == ENFILE || errno_value == ENOBUFS || errno_value == ENOMEM;
}

AcceptBackoff::Step AcceptBackoff::failed(int errno_value, Clock::time_point now) {
    Step step;
    auto& next = is_resource_exhaustion(errno_value) ? next_resource_ : next_other_;
    step.delay = next;
    // Resource waits run 100, 200, 400, 800, then 1000 ms, as 1600 is capped.
    next = std::min(next * 2, kAcceptMaxDelay);
    ++unreported_;
    // Without the flag, a first failure within one interval of the clock's epoch would go
    // unlogged.
    if (!logged_ || now - last_log_ >= kAcceptLogInterval) {
        step.log = true;
        step.failures = unreported_;
        unreported_ = 0;
        logged_ = true;
        last_log_ = now;
    }
    return step;
}

void AcceptBackoff::succeeded() {
    next_resource_ = kAcceptResourceFirstDelay;
    next_other_ = kAcceptOtherFirstDelay;
}

}  // namespace kestrune::net
