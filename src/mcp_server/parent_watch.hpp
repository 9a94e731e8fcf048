// Ending the server with the program that launched it (KESTRUNE_DIE_WITH_PARENT=1).
//
// Two ways, because either alone can miss: the kernel's parent-death signal (SIGTERM), armed only
// when the named parent is the actual parent, fires when the launching thread ends; and a poll of
// the named pid, which also notices a parent that is gone while this process was re-parented
// (a parent that died before the signal was armed, or a server started beside the program). The
// parent counts as gone when its pid names no process, when this process has been re-parented
// away from it, or when the process at that pid started after the launch (the pid was reused).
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

// Arms the parent-death signal when `watch.pid` is this process's parent, then polls on a worker
// of `workers`; `on_gone` runs once, on the worker, when the parent is gone. An error when the
// worker could not start.
Result<void> watch_parent(core::WorkerSet& workers, const ParentWatch& watch, std::function<void()> on_gone);

}  // namespace kestrune::mcp_server
