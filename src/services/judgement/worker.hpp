// The judgement worker: one thread ("zerk-drain") per main database, woken only through the
// registry (registry.hpp), never by a timer. Each wake runs one drain: the pending judgement checks
// batch after batch (drain.hpp), then the receipts waiting for a policy decision, then at most one
// canary check when the pass did not stop early. Wakes that arrive during a drain cause exactly
// one more drain.
//
// The worker is a `core::Worker`: the exit teardown stops it. A stop ends the retry waits and the
// judge call at once; the check being handled then stays pending and is taken first at the next
// start, which sends one wake right after the worker registered.
#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

namespace kestrune::core {
class WorkerSet;
}

namespace kestrune::services::judgement {

struct JudgementContext;

inline constexpr const char* kZerkDrainThreadName = "zerk-drain";

// Starts the worker of the database file at `db_path`, registers it (replacing an earlier one of
// the same file) and wakes it once. Failures are logged; no worker then.
void start_zerk_worker(core::WorkerSet& workers, const std::shared_ptr<const JudgementContext>& context,
                       const std::filesystem::path& db_path);

// One drain with the gateway address read anew from the environment.
void zerk_drain(const JudgementContext& context, std::stop_token stop);

// The gateway address a drain uses, read anew: the trusted address of `KESTRUNE_GATEWAY_URL`, or
// empty (offline: no built-in address, and an untrusted one counts as not configured).
std::string drain_gateway_address();

}  // namespace kestrune::services::judgement
