// The health loop of one MCP server child: when it may be called Running, when it must be called
// Failed, and the watch on a failed child that may still recover.
//
// Probes follow the host's `HealthSchedule` (250 ms, doubling to 5 s, ten attempts: 32.75 s of
// waits before Failed "health check timed out", then a probe every 5 s). A healthy probe clears
// the restart history and reports Running with the restart count the loop was given, and ends the
// loop. The loop ends without a word of its own as soon as its generation is retired or its child
// has left the slot, and its reports go through the child-conditional update, so none lands after
// a stop or on a newer child. Runs as a worker; `stop` (the exit) ends it like a retire.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <variant>

#include "sidecar/sidecar_manager.hpp"

namespace kestrune::sidecar {

struct HealthEnded {};
struct HealthHealthy {};
struct HealthUnhealthy {
    std::string reason;
};
using HealthPollOutcome = std::variant<HealthEnded, HealthHealthy, HealthUnhealthy>;

void sidecar_health_loop(const SidecarHandles& handles, const std::string& address, std::uint64_t g,
                         std::uint64_t epoch, std::uint32_t restart_count, std::stop_token stop = {});

// Waits `delay`, then probes once, unless the generation or the child has moved on.
HealthPollOutcome health_poll_once(const SidecarHandles& handles, const std::string& address, std::uint64_t g,
                                   std::uint64_t epoch, std::chrono::milliseconds delay, std::stop_token stop = {});

}  // namespace kestrune::sidecar
