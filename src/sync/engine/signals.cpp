/*
 * A stop or wake-up is recorded under the mutex, then the condition variable is notified and the
 * installed interrupter called, so both an engine in `wait_for` and one blocked in a read notice
 * it. The flags outlive the notification, so one raised before the wait starts still ends it.
 */
#include "sync/engine/signals.hpp"

#include <utility>

namespace kestrune::sync::engine {

std::function<void()> EngineSignals::interrupt_copy() {
    std::lock_guard lock(mutex_);
    return interrupt_;
}

void EngineSignals::request_stop() {
    {
        std::lock_guard lock(mutex_);
        stop_source_.request_stop();
    }
    changed_.notify_all();
    // Called on a copy with the mutex released, so the interrupter may itself use this object
    // without deadlocking.
    if (auto interrupt = interrupt_copy()) interrupt();
}

void EngineSignals::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
    if (auto interrupt = interrupt_copy()) interrupt();
}

void EngineSignals::ask_room_again() {
    // Set before the wake-up, so the thread it wakes already finds the request.
    ask_again_ = true;
    wake();
}

bool EngineSignals::take_wake() {
    std::lock_guard lock(mutex_);
    return std::exchange(woken_, false);
}

EngineSignals::WaitEnd EngineSignals::wait_for(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, delay, [this] { return stop_source_.stop_requested() || woken_; });
    // A pending wake-up stays set here.
    if (stop_source_.stop_requested()) return WaitEnd::Stop;
    if (std::exchange(woken_, false)) return WaitEnd::Woken;
    return WaitEnd::Elapsed;
}

void EngineSignals::set_interrupt(std::function<void()> interrupt) {
    std::lock_guard lock(mutex_);
    interrupt_ = std::move(interrupt);
}

}  // namespace kestrune::sync::engine
