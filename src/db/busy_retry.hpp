// Work put off while another connection holds the write lock, tried again after a pause.
//
// A step that turns the busy wait off (`BusyWaitOff`) is answered SQLITE_BUSY at once when another
// connection writes; a step with no later turn of its own (a pass that runs once per start) takes
// it up again here, after a pause spent outside the main lock, so that nothing it was to do is
// dropped and no request waits behind it meanwhile. An exit ends the tries with the busy answer.
#pragma once

#include <chrono>
#include <stop_token>

#include "core/worker.hpp"
#include "db/busy_error.hpp"

namespace kestrune::db {

// Long enough for an outside writer's short transaction to end, short next to a pass's own pauses.
inline constexpr std::chrono::milliseconds kBusyRetryPause{50};

// `attempt` runs under its own hold, with the busy wait off, and answers a Result.
template <typename Attempt>
auto retry_while_busy(const std::stop_token& stop, Attempt&& attempt) -> decltype(attempt()) {
    for (;;) {
        auto answer = attempt();
        if (answer || !is_busy_error(answer.error())) return answer;
        if (!core::sleep_unless_stopped(stop, kBusyRetryPause)) return answer;
    }
}

}  // namespace kestrune::db
