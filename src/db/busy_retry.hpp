// Work put off while another connection holds the write lock, tried again after a pause.
//
// A step that turns the busy wait off (`BusyWaitOff`) is answered SQLITE_BUSY at once when another
// connection writes; a step with no later turn of its own (a pass that runs once per start) takes
// it up again here, after a pause spent outside the main lock, so that nothing it was to do is
// dropped and no request waits behind it meanwhile. An exit ends the tries with the busy answer.
#pragma once

#include <chrono>
#include <stop_token>
#include <string_view>
#include <utility>

#include "core/worker.hpp"
#include "db/busy_error.hpp"
#include "db/busy_wait_off.hpp"
#include "db/connection.hpp"
#include "logging/log.hpp"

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

// Where a turn put off is told, at debug: the line names the work and says why it waits.
struct PutOffNote {
    std::string_view target;
    std::string_view message;
};

// One turn of writes on the main connection that does not wait out another connection's write
// lock under the main lock: each try takes the lock through `lock` () -> Result<DbLockGuard> (its
// holder's label, and its own answer to a poisoned lock, which ends the turn as it is), turns the
// busy wait off and runs `work` (Connection&) -> Result<T>, whose transaction is its own. A try
// answered busy is noted (`note`, with `fields` naming what it was for) before the lock goes, and
// taken again after a pause off the lock until it passes, fails otherwise, or the program exits;
// what the caller does on that exit it tells from the busy answer it gets back.
template <typename Lock, typename Work>
auto write_turn(const std::stop_token& stop, Lock&& lock, PutOffNote note, logging::Fields fields, Work&& work)
    -> decltype(work(std::declval<Connection&>())) {
    using Answer = decltype(work(std::declval<Connection&>()));
    return retry_while_busy(stop, [&]() -> Answer {
        auto held = lock();
        if (!held) return fail(std::move(held.error()));
        Connection& connection = **held;
        const BusyWaitOff no_wait(connection);
        auto done = work(connection);
        if (!done && is_busy_error(done.error())) logging::debug(note.target, note.message, fields);
        return done;
    });
}

}  // namespace kestrune::db
