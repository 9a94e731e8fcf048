#include "services/auth/session_expired.hpp"

#include <utility>

#include "logging/log.hpp"

namespace kestrune::services::auth {

namespace {
constexpr const char* kTarget = "kestrune_lib::auth::session_signal";

SessionExpiredSignal& process_signal() {
    static SessionExpiredSignal signal;
    return signal;
}
}  // namespace

SessionExpiredSignal::SessionExpiredSignal(Clock now) : now_(std::move(now)) {}

void SessionExpiredSignal::install(SessionExpiredHandler handler) {
    auto replacement = std::make_shared<const SessionExpiredHandler>(std::move(handler));
    std::shared_ptr<const SessionExpiredHandler> previous;
    {
        auto slot = handler_.lock_ignoring_poison();
        previous = std::exchange(*slot, std::move(replacement));
    }
    // The earlier handler is released outside the lock: whatever it holds may take locks of its own.
    previous.reset();
    *last_signal_.lock_ignoring_poison() = std::nullopt;
}

void SessionExpiredSignal::signal() {
    {
        auto last = last_signal_.lock_ignoring_poison();
        const auto now = now_();
        if (*last) {
            // A clock that went back cannot say how long ago the last signal was: hold this one back.
            if (now < **last) return;
            if (std::chrono::duration_cast<std::chrono::seconds>(now - **last) < kSessionSignalInterval) return;
        }
        *last = now;
    }
    std::shared_ptr<const SessionExpiredHandler> handler = *handler_.lock_ignoring_poison();
    if (!handler || !*handler) return;
    logging::info(kTarget, "session ended; signaling auth-session-expired");
    (*handler)();
}

void install_session_expired_handler(SessionExpiredHandler handler) { process_signal().install(std::move(handler)); }

void signal_session_expired() { process_signal().signal(); }

}  // namespace kestrune::services::auth
