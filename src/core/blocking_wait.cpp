#include "core/blocking_wait.hpp"

namespace kestrune::core {

namespace {
// The listener not yet told: cleared once it has been, so it hears of a task's first wait only.
thread_local BlockingWaitListener* t_listener = nullptr;
}  // namespace

BlockingWaitListening::BlockingWaitListening(BlockingWaitListener& listener) : previous_(t_listener) {
    t_listener = &listener;
}

BlockingWaitListening::~BlockingWaitListening() { t_listener = previous_; }

BlockingWait::BlockingWait() {
    if (auto* listener = t_listener) {
        t_listener = nullptr;
        listener->thread_blocks();
    }
}

}  // namespace kestrune::core
