// The start-up sweep of kept judgement packets: once per start, on its own worker
// ("kestrune-zerk-packet-sweep"), a full retention pass for every project that has kept packets,
// one lock hold per project and a 15 ms pause after each, then "zerk packet sweep at start done"
// with the number deleted. A failure skips that project only; an exit request ends the sweep
// between projects. A prune that meets another connection's write lock does not wait it out under
// the main lock: it is put off and tried again after a pause (db/busy_retry.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>

namespace kestrune::core {
class WorkerSet;
}
namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::judgement {

inline constexpr std::string_view kPacketSweepThreadName = "kestrune-zerk-packet-sweep";

// Starts the sweep worker in `workers`; a worker that cannot start is logged and skipped for this
// start ("zerk packet sweep thread could not be spawned; skipped this start").
void start_packet_sweep(core::WorkerSet& workers, std::shared_ptr<db::DbMutex> db);

// The sweep's body; returns the number of packets deleted.
std::uint64_t zerk_packet_sweep(db::DbMutex& db, std::stop_token stop);

}  // namespace kestrune::services::judgement
