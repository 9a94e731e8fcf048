// The two ways other threads reach a running engine: the stop request and the wake-up.
//
// A stop is for good (a released handle counts as one). A wake-up given while the engine waits
// ends that wait; one given while it is busy is remembered, at most one, and ends its next wait at
// once. Both also end a socket read the engine waits in, through the interrupter the engine
// installs for its socket's life. When both are pending the stop wins. Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>

namespace kestrune::sync::engine {

class EngineSignals {
public:
    enum class WaitEnd { Stop, Woken, Elapsed };

    void request_stop();
    void wake();

    bool stop_requested() const { return stop_source_.stop_requested(); }
    std::stop_token stop_token() const { return stop_source_.get_token(); }
    // Takes the remembered wake-up, if any.
    bool take_wake();
    // A wake-up that also asks the live session to end, so that the next hello asks the room
    // again for what is held (the user's "ask the room again"); taken once.
    void ask_room_again();
    bool take_ask_again() { return ask_again_.exchange(false); }
    // Waits until a stop, a wake-up or the end of `delay`, in that priority.
    WaitEnd wait_for(std::chrono::milliseconds delay);

    // Called on every stop and wake-up while set; empty to clear.
    void set_interrupt(std::function<void()> interrupt);

    // Raised once the engine's work has ended, whatever the reason; never cleared.
    std::atomic<bool> stopped{false};
    // While the engine waits between sessions: when the next one starts (ms since the Unix epoch); else 0.
    std::atomic<std::int64_t> next_session_ms{0};
    // While a session is live: the first operation of the room it lacks below the room's head; else 0.
    std::atomic<std::int64_t> missing_room_seq{0};

private:
    std::function<void()> interrupt_copy();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    std::atomic<bool> ask_again_{false};
    std::function<void()> interrupt_;
    std::stop_source stop_source_;
};

}  // namespace kestrune::sync::engine
