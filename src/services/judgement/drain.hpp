// One pass over the pending judgement checks of the main database, oldest receipt build first, in
// batches of 25: for each check gather its packet inputs under "zerk::gather", build the packet,
// reuse the task's earlier answer for an identical packet, or send it (three tries, 2 s and 8 s
// apart) and hand the outcome to the storing steps (outcome.hpp).
//
// No lock is held across the judge call or a retry wait. A store that meets another connection's
// write lock is put off and tried again after a pause off the lock, the judge's answer held
// meanwhile (store_turn.hpp); an exit then leaves the check pending, unwritten. Refusals that say the service cannot be
// used now (401, 403, 429, 503, signed out, 502 or no answer on every try) end the pass with stop;
// the checks left stay pending for the next drain. A stop request from the exit teardown ends the
// pass at once and leaves the check being handled pending.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <stop_token>
#include <string_view>

namespace kestrune::services::judgement {

struct JudgementContext;

inline constexpr std::size_t kPendingBatch = 25;
inline constexpr std::chrono::milliseconds kFirstRetryDelay{2000};
inline constexpr std::chrono::milliseconds kSecondRetryDelay{8000};

enum class PassEnd { Drained, Stop };

// Retry delays; tests shorten them.
struct RetryDelays {
    std::chrono::milliseconds first = kFirstRetryDelay;
    std::chrono::milliseconds second = kSecondRetryDelay;
};

// Decided desktop notices go to the process-wide alert notifier (none installed: not shown).
PassEnd run_pending(const JudgementContext& context, std::string_view gateway, std::stop_token stop,
                    RetryDelays delays = {});

// "zerk-{receipt}-{unix_ms}-{try}".
std::string zerk_turn_id(std::string_view receipt_id, std::int64_t unix_ms, int attempt);

}  // namespace kestrune::services::judgement
