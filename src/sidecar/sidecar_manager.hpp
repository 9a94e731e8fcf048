// The supervisor's state of the MCP server process: its launch settings, its status as the page
// sees it, the restart history, the child in its slot, and the counters that make a stop or a
// restart safe against supervision tasks still running for an older child.
//
// Every field is a shared handle, so the tasks that watch a child (the monitor and the health
// loop) keep their own references (`SidecarHandles`) after the call that started them returned.
// Each field has its own mutex and none is held while another is taken, except that the status
// event is sent while `status` is held. `generation` is raised only by a retire (a stop); a task
// or a status update made for an older generation ends or is dropped by itself. `child_epoch`
// tells the children of one generation apart: raised whenever a child enters the slot and when
// the monitor clears the slot after its child ended.
//
// Boot builds one manager and hands it to the shell inside a `ManagedSidecar`, whose mutex the
// callers that hold the manager itself (the stop command, the health command, the exit teardown)
// take for their whole call. Supervision tasks never take it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/poison_mutex.hpp"
#include "platform/child_process.hpp"

namespace kestrune::sidecar {

struct SidecarHost;

enum class SidecarState { Stopped, Starting, Running, Failed };

struct SidecarStatus {
    SidecarState state = SidecarState::Stopped;
    std::string reason;  // Failed only: a text for people

    static SidecarStatus stopped() { return {}; }
    static SidecarStatus starting() { return {SidecarState::Starting, {}}; }
    static SidecarStatus running() { return {SidecarState::Running, {}}; }
    static SidecarStatus failed(std::string reason) { return {SidecarState::Failed, std::move(reason)}; }
    bool operator==(const SidecarStatus&) const = default;
};

// "stopped", "starting", "running", "failed".
std::string_view sidecar_status_text(const SidecarStatus& status);

// The launch settings.
struct SidecarConfig {
    std::string binary_name;    // absolute, or relative to the program's own folder
    std::string project_token;  // KESTRUNE_PROJECT_TOKEN
    std::uint16_t health_port = 0;    // 0: no health checks
    std::uint16_t mcp_http_port = 0;  // 0: KESTRUNE_MCP_HTTP_PORT is not passed
};

using MonotonicTime = std::chrono::steady_clock::time_point;

// One instant per automatic restart, and the restart policy.
struct RestartHistory {
    std::vector<MonotonicTime> times;
    std::chrono::milliseconds window{60'000};
    std::chrono::milliseconds backoff{2'000};
    std::uint32_t max = 3;
};

// Wakes every task waiting at the moment it fires. A waiter takes a ticket before it compares
// `generation`, and a wait on that ticket returns at once once any fire followed the ticket, so a
// retire between the comparison and the wait is never missed.
class StopSignal {
public:
    using Ticket = std::uint64_t;
    Ticket listen();
    void fire();
    // Waits until a fire after `ticket`, the timeout or the stop token; true when fired.
    bool wait(Ticket ticket, std::chrono::milliseconds timeout, std::stop_token stop = {});

private:
    std::mutex mutex_;
    std::condition_variable_any fired_cv_;
    std::uint64_t fired_ = 0;
};

using ChildSlot = core::PoisonMutex<std::optional<platform::ChildHandle>>;

struct SidecarManager {
    explicit SidecarManager(SidecarConfig config = {}, RestartHistory restarts = {});

    std::shared_ptr<core::PoisonMutex<SidecarConfig>> config;
    std::shared_ptr<core::PoisonMutex<SidecarStatus>> status;
    std::shared_ptr<core::PoisonMutex<RestartHistory>> restarts;
    std::shared_ptr<ChildSlot> child;
    std::shared_ptr<core::PoisonMutex<std::optional<std::uint64_t>>> live_monitor;
    std::shared_ptr<std::atomic<std::uint64_t>> child_epoch;
    std::shared_ptr<std::atomic<std::uint64_t>> generation;
    std::shared_ptr<StopSignal> stop_signal;
    std::shared_ptr<const SidecarHost> host;
};

// What every supervision task and every conditional status update works through.
struct SidecarHandles {
    std::shared_ptr<const SidecarHost> host;
    std::shared_ptr<core::PoisonMutex<SidecarConfig>> config;
    std::shared_ptr<core::PoisonMutex<SidecarStatus>> status;
    std::shared_ptr<core::PoisonMutex<RestartHistory>> restarts;
    std::shared_ptr<ChildSlot> child;
    std::shared_ptr<core::PoisonMutex<std::optional<std::uint64_t>>> live_monitor;
    std::shared_ptr<std::atomic<std::uint64_t>> child_epoch;
    std::shared_ptr<std::atomic<std::uint64_t>> generation;
    std::shared_ptr<StopSignal> stop_signal;

    bool is_current(std::uint64_t g) const { return generation->load() == g; }
};

SidecarHandles handles_of(const SidecarManager& manager);

// The manager as the shell keeps it.
class ManagedSidecar : public core::PoisonMutex<SidecarManager> {
public:
    using core::PoisonMutex<SidecarManager>::PoisonMutex;
};

// A copy of the status; Failed("status lock poisoned") when its lock is poisoned.
SidecarStatus sidecar_status(core::PoisonMutex<SidecarStatus>& status);

}  // namespace kestrune::sidecar
