/*
 * Brings up the MCP server process during boot and wires its supervisor to the rest of the
 * program. With the boot section locked and the gate passed, the step settles the executable and
 * ports, stages the binary, builds a manager with its host callbacks, starts it and hands it to
 * the shell. Later requests travel back through those callbacks, which reach the shell, the
 * agents' configuration and the health port object shared with the shell. Failures to pick a
 * health port, stage or start are logged and boot goes on; a refusal by the gate is what the
 * caller gets back.
 */
#include "startup/sidecar_step.hpp"

#include <filesystem>
#include <mutex>

#include "core/env_settings.hpp"
#include "core/worker.hpp"
#include "logging/log.hpp"
#include "manifest/mcp_port.hpp"
#include "shell/shell.hpp"
#include "sidecar/host.hpp"
#include "sidecar/sidecar_manager.hpp"
#include "sidecar/staging.hpp"
#include "sidecar/stop.hpp"
#include "sidecar/supervisor.hpp"
#include "startup/agent_resync.hpp"
#include "startup/boot_log_target.hpp"

namespace kestrune::startup {

namespace {

// The result has three cases: an error warns, true logs a fresh staging, and false passes
// silently. None of them stops the step, so the launch is tried regardless.
void stage_sidecar() {
    auto staged = sidecar::stage_sidecar_binary();
    if (!staged) {
        logging::warn(kBootServicesTarget, "could not stage sidecar into binaries/ (spawn may fail)",
                      {{"error", staged.error().to_string()}});
    } else if (*staged) {
        logging::info(kBootServicesTarget, "staged sidecar binary into binaries/", {{"event", "mcp.sidecar.staged"}});
    }
}

}  // namespace

std::uint16_t SidecarHealthPort::port() const {
    std::lock_guard lock(mutex_);
    return hold_ ? hold_->port() : 0;
}

std::uint16_t SidecarHealthPort::renew(std::uint16_t avoid) {
    std::lock_guard lock(mutex_);
    // Picked while the old port is still held, so the system cannot hand that one back.
    auto fresh = manifest::hold_loopback_port_other_than(avoid);
    // The old hold goes even when the pick failed. With 5001 held and 5000 to avoid, a pick of
    // 5002 frees 5001 and returns 5002; a failed pick also frees 5001, and port() then gives 0
    // until a later renew succeeds.
    hold_.reset();
    if (!fresh) {
        logging::warn(kBootServicesTarget, "could not pick sidecar health port; health disabled", {{"error", fresh.error().message}});
        return 0;
    }
    hold_.emplace(std::move(*fresh));
    return hold_->port();
}

std::shared_ptr<SidecarHealthPort> pick_sidecar_health_port(std::uint16_t mcp_port) {
    auto hold = manifest::hold_loopback_port_other_than(mcp_port);
    if (hold) return std::make_shared<SidecarHealthPort>(std::move(*hold));
    logging::warn(kBootServicesTarget, "could not pick sidecar health port; health disabled", {{"error", hold.error().message}});
    return nullptr;
}

// The parser turns down a relative path by returning nullopt, which leaves the default name in
// force. An absolute path is returned as written, without a check that the file exists.
std::string sidecar_binary_name() {
    return core::env_setting<std::string>(
        kSidecarBinaryVariable, std::string(kSidecarBinaryName), [](std::string_view text) -> std::optional<std::string> {
            if (!std::filesystem::path(text).is_absolute()) {
                // Said once: every launch reads the setting again.
                static std::once_flag said;
                std::call_once(said, [&] {
                    logging::warn(kBootServicesTarget,
                                  "KESTRUNE_SIDECAR_BINARY is not an absolute path; the staged MCP server is used",
                                  {{"value", std::string(text)}, {"used", std::string(kSidecarBinaryName)}});
                });
                return std::nullopt;
            }
            return std::string(text);
        });
}

std::shared_ptr<const sidecar::SidecarHost> make_sidecar_host(const std::shared_ptr<shell::Shell>& shell,
                                                              std::shared_ptr<SidecarHealthPort> health) {
    auto host = std::make_shared<sidecar::SidecarHost>();
    std::weak_ptr<shell::Shell> weak = shell;
    // After the shell is gone, emit does nothing and app_state gives null, so users of app_state
    // must handle null.
    host->emit = [weak](std::string_view event, std::string payload) {
        // A page that cannot be told misses one status; the next one corrects it.
        if (auto live = weak.lock()) (void)live->emit(event, std::move(payload));
    };
    host->app_state = [weak]() -> std::shared_ptr<app::AppState> {
        auto live = weak.lock();
        return live ? live->state<app::AppState>() : nullptr;
    };
    // The same road as boot's own re-synchronisation; a new port is an expected rewrite.
    host->resync_all = [resync = agent_config_resync()](app::AppState& state, std::uint16_t port) {
        sidecar::ResyncOutcome outcome;
        if (!resync.resync_all) return outcome;
        auto report = resync.resync_all(state, port, true);
        outcome.resynced = report.resynced;
        outcome.warnings = std::move(report.warnings);
        return outcome;
    };
    host->pick_port = [](std::uint16_t avoid) { return manifest::pick_mcp_port(avoid).port; };
    // Without an initial health port this callback stays unset, so the host offers no way to gain
    // one later. The capture shares ownership, which keeps the port object alive as long as the
    // callback.
    if (health) host->renew_health_port = [health](std::uint16_t avoid) { return health->renew(avoid); };
    host->workers = shell->state<core::WorkerSet>();
    // The substitute keeps workers non-null, but the shell does not know this set, hence the
    // warning about exit.
    if (!host->workers) {
        logging::warn(kBootServicesTarget, "worker set not managed; the MCP server's supervision is not stopped at exit");
        host->workers = std::make_shared<core::WorkerSet>();
    }
    return host;
}

BootResult<void> start_sidecar_at_boot(const std::shared_ptr<shell::Shell>& shell, BootGate& gate,
                                       std::uint16_t mcp_port) {
    std::lock_guard section(gate.boot_section);
    if (auto allowed = boot_step_allowed(gate, kSidecarGateStep); !allowed) return allowed;

    sidecar::SidecarConfig config;
    config.binary_name = sidecar_binary_name();
    auto health_port = pick_sidecar_health_port(mcp_port);
    // Only the number goes into the configuration; the port itself stays bound by health_port. 0
    // means no port was obtained.
    config.health_port = health_port ? health_port->port() : 0;
    config.mcp_http_port = mcp_port;
    stage_sidecar();

    sidecar::SidecarManager manager(std::move(config));
    manager.host = make_sidecar_host(shell, health_port);
    // Staging has to come before this call, which may launch from binaries/. A failed start does
    // not leave the function, so the manager is still registered below.
    if (auto started = sidecar::start_sidecar(manager, manager.host); !started) {
        logging::error(kBootServicesTarget, "failed to start HTTP MCP sidecar at boot", {{"error", started.error().to_string()}});
    }
    auto ours = std::make_shared<sidecar::ManagedSidecar>(std::move(manager));
    if (health_port) shell->manage(std::move(health_port));
    auto registered = shell->manage(ours);
    // Comparing pointers tells whether the shell took this supervisor or returned another one.
    if (registered != ours) {
        // The shell keeps the supervisor it has; ours must not leave a child nobody can stop.
        if (auto held = ours->lock()) (void)sidecar::retire_and_kill_sidecar(**held);
    }
    return {};
}

}  // namespace kestrune::startup
