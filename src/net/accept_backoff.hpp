// What the accept loop does after `accept` failed, kept apart from the sockets so that it can be
// tested alone.
//
// A failed accept must not be retried at once: when file descriptors or kernel memory ran out
// (EMFILE, ENFILE, ENOBUFS, ENOMEM) the pending connection stays in the backlog and the listener
// stays readable, so an immediate retry fails again at once, forever. The loop therefore waits
// before re-arming: 100 ms after the first such failure, doubling up to 1 s while failures go on.
// Other failures wait too, starting from 10 ms. One success starts the waits over.
//
// Logging is rate-limited separately: at most one line per `kAcceptLogInterval`, which tells how
// many accepts failed since the previous line.
#pragma once

#include <chrono>
#include <cstdint>

namespace kestrune::net {

inline constexpr std::chrono::milliseconds kAcceptResourceFirstDelay{100};
inline constexpr std::chrono::milliseconds kAcceptOtherFirstDelay{10};
inline constexpr std::chrono::milliseconds kAcceptMaxDelay{1000};
inline constexpr std::chrono::milliseconds kAcceptLogInterval{10000};

class AcceptBackoff {
public:
    using Clock = std::chrono::steady_clock;

    struct Step {
        std::chrono::milliseconds delay{0};  // wait this long before accepting again
        bool log = false;                    // emit one line now
        std::uint64_t failures = 0;          // when `log`: accepts failed since the previous line (this one included)
    };

    // EMFILE, ENFILE, ENOBUFS, ENOMEM.
    static bool is_resource_exhaustion(int errno_value);

    // One failed accept with this errno (0 when the error is not an errno) at `now`.
    Step failed(int errno_value, Clock::time_point now);
    // An accept succeeded: the next failure waits the first delay again.
    void succeeded();

private:
    std::chrono::milliseconds next_resource_{kAcceptResourceFirstDelay};
    std::chrono::milliseconds next_other_{kAcceptOtherFirstDelay};
    std::uint64_t unreported_ = 0;
    bool logged_ = false;
    Clock::time_point last_log_{};
};

}  // namespace kestrune::net
