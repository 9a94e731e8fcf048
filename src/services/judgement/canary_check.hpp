// Canary checks: the last step of a judgement drain sends at most one stored, unanswered canary
// through the same packet builder and judge call as a real receipt, stores the judge's off-plan
// probability and cost on the canary, and refreshes the project's canary recall (which may freeze
// the calibration).
//
// Runs on the judgement worker's thread. The database lock is taken only around the listing, the
// re-read with the input building, and each write (labels `canary::list`, `canary::gather`,
// `canary::fail`, `canary::store`); never across the judge call. A write that meets another
// connection's write lock is put off and tried again after a pause off the lock, the answer held
// meanwhile, until the exit (store_turn.hpp). The canary's in-flight claim
// ("canary:<id>") is held for the whole check. Every write is guarded by "zerk_p IS NULL", so an
// answer is never overwritten. Nothing is reported to the caller; failures are logged.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>

namespace kestrune::db::queries {
struct Canary;
}

namespace kestrune::services::judgement {

struct JudgementContext;

// Unanswered canaries considered per drain, oldest first.
inline constexpr std::int64_t kCanaryListSize = 8;
// Counted failed sends after which an unanswered canary is dropped.
inline constexpr std::int64_t kCanaryAttemptLimit = 3;

// Checks the oldest unanswered canary not already in flight, if any, through the context's judge
// call (its `make_canary`/`check_canaries` members are not used). `gateway_url` is the address the
// drain read for this pass; `stop` is handed to the judge call.
void check_canaries(const JudgementContext& context, std::string_view gateway_url, std::stop_token stop = {});

// Counts one failed attempt of the canary (`why` is only logged); drops it at the limit.
void fail_canary(const JudgementContext& context, std::string_view canary_id, std::string_view why,
                 std::stop_token stop = {});
// Stores the judge's answer once and, when this call stored it, refreshes the project's recall.
void store_canary_answer(const JudgementContext& context, const db::queries::Canary& canary, double zerk_p,
                         std::optional<double> credits, std::stop_token stop = {});

}  // namespace kestrune::services::judgement
