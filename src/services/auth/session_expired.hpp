// The session-ended signal: the one place that tells the web user interface that the signed-in
// session is over (window event `auth-session-expired`).
//
// Whoever finds the session expired calls `signal_session_expired`, from any thread. The signal
// passes at most once per 10 seconds, counted in whole seconds from the last signal that passed
// (a clock that reads earlier than that drops the signal too). A passing signal starts a new window
// even when no handler is installed; with a handler it logs INFO "session ended; signaling
// auth-session-expired" (target "kestrune_lib::auth::session_signal") and calls it. Boot installs
// the handler; installing replaces any earlier one and forgets the last signal, so the first
// signal after an installation always passes.
//
// The handler slot and the last-signal record are two locks, never held together, and neither is
// held while the handler runs. A poisoned lock is used with the value inside.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/poison_mutex.hpp"

namespace kestrune::services::auth {

inline constexpr std::chrono::seconds kSessionSignalInterval{10};

using SessionExpiredHandler = std::function<void()>;

class SessionExpiredSignal {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit SessionExpiredSignal(Clock now = [] { return std::chrono::steady_clock::now(); });
    SessionExpiredSignal(const SessionExpiredSignal&) = delete;
    SessionExpiredSignal& operator=(const SessionExpiredSignal&) = delete;

    void install(SessionExpiredHandler handler);
    void signal();

private:
    Clock now_;
    core::PoisonMutex<std::shared_ptr<const SessionExpiredHandler>> handler_;
    core::PoisonMutex<std::optional<std::chrono::steady_clock::time_point>> last_signal_;
};

// The process-wide signal.
void install_session_expired_handler(SessionExpiredHandler handler);
void signal_session_expired();

}  // namespace kestrune::services::auth
