// Ending the server with the program that launched it (KESTRUNE_DIE_WITH_PARENT=1).
//
// A poll of the named pid: the parent counts as gone when its pid names no process, when this
// process has been re-parented away from it, or when the process at that pid started after the
// launch (the pid was reused). The kernel's parent-death signal is not used: it fires when the
// launching *thread* ends, and the program launches the server from short-lived supervision
// threads (a restart comes from the monitor of the child before it), so it would end a healthy
// server whose program still runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/worker.hpp"

namespace kestrune::mcp_server {

struct ParentWatch {
    std::uint32_t pid = 0;
    std::optional<std::int64_t> start_hint;  // unix seconds at the launch
    std::chrono::milliseconds poll{1000};
};

// Whether the parent is still there, from this process's point of view.
bool parent_alive(const ParentWatch& watch, bool was_child);

// Polls on a worker of `workers`; `on_gone` runs once, on the worker, when the parent is gone. An error when the
// worker could not start.
Result<void> watch_parent(core::WorkerSet& workers, const ParentWatch& watch, std::function<void()> on_gone);

}  // namespace kestrune::mcp_server
