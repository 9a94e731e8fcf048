// The one shared object of the running program.
//
// Built exactly once by `assemble_app_state` (startup/app_state_assembly.hpp) on the boot thread,
// then shared by the HTTP router, the desktop commands and the background services; it lives until
// the process ends. Fields set later change only through their own mutex or atomic.
// Every access to `db` goes through the labelled lock (db/lock_guard.hpp); `version_db` is taken
// after `db` when both are needed, never the other way round.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::app {

struct SocketAddress {
    std::string ip;  // "127.0.0.1"
    std::uint16_t port = 0;
    std::string to_string() const { return ip + ":" + std::to_string(port); }
};

// One project's hook admission window: at most `kHookEventsPerWindow` events per second.
struct HookAdmissionWindow {
    std::chrono::steady_clock::time_point start;
    std::uint32_t count = 0;
};

// The latest report of an MCP client, per project.
struct McpClientActivity {
    std::optional<std::string> client_name;
    std::optional<std::string> client_version;
    std::chrono::system_clock::time_point last_seen{};
};

// Cancels a background task started on the shared runtime; calling it more than once is harmless.
using TaskAbort = std::function<void()>;

using GuardedConnection = core::PoisonMutex<std::unique_ptr<db::Connection>>;

struct AppState {
    AppState();
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    std::shared_ptr<db::DbMutex> db;                     // "kestrune.db"
    std::unique_ptr<GuardedConnection> version_db;       // "kestrune.version.db"
    std::filesystem::path app_data_dir;                  // roaming data folder; the data folder is its ".kestrune"
    std::shared_ptr<GuardedConnection> registry;         // "registry.db"; null when unavailable
    std::shared_ptr<GuardedConnection> auth_db;          // "auth.db"; null when unavailable
    std::optional<std::string> gateway_url;              // the gateway's base address, when configured
    std::string local_api_token;                         // 64 lower-case hex, persisted in local-api.token
    std::string ui_capability;                           // 64 lower-case hex, new at every start
    std::function<std::optional<std::filesystem::path>()> sidecar_locator;

    core::PoisonMutex<std::optional<TaskAbort>> manifest_guard;
    core::PoisonMutex<std::map<std::string, HookAdmissionWindow>> hook_rate_limiter;
    core::PoisonMutex<std::map<std::string, McpClientActivity>> mcp_activity;

    // The project whose watchers run, set by the project activation; none before any activation.
    core::PoisonMutex<std::optional<std::string>> active_project_id;
    // The project activation (root, reconciliation, watchers, manifest, sync), installed during
    // assembly by its owner before the state is shared. When none is installed, activating a
    // project only checks that it exists and records it as the active one.
    std::function<Result<void>(AppState&, const std::string& project_id)> project_activation;

    core::PoisonMutex<std::optional<SocketAddress>> api_address;
    std::atomic<std::uint16_t> mcp_http_port{0};
    std::atomic<bool> exiting{false};

    // The hook recorder's per-project admission: true when the event is admitted (at most 50 per
    // project in one window of one second). A poisoned map refuses nothing.
    bool admit_hook_event(const std::string& project_id);
    // The same at a given instant (tests drive the clock through it).
    bool admit_hook_event(const std::string& project_id, std::chrono::steady_clock::time_point now);
};

inline constexpr std::uint32_t kHookEventsPerWindow = 50;

}  // namespace kestrune::app
