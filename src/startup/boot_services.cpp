#include "startup/boot_services.hpp"

#include <mutex>

#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "shell/shell.hpp"
#include "startup/boot.hpp"

namespace kestrune::startup {

namespace {
constexpr const char* kTarget = "kestrune_lib::startup::boot_services";
// The numbered quit check the MCP server step makes inside the boot section.
constexpr std::uint8_t kSidecarGateStep = 5;

void not_built(const char* service) {
    logging::debug(kTarget, "service not built in this version; skipped", {{"service", service}});
}

template <const char* Name>
BootResult<void> not_built_step(BootContext&) {
    not_built(Name);
    return {};
}

constexpr char kChangeConsumer[] = "change_consumer";
constexpr char kTopologySink[] = "topology_sink";
constexpr char kSyncEventEmitter[] = "sync_event_emitter";
constexpr char kEntitiesChangedWorker[] = "entities_changed_worker";
constexpr char kSyncStartupSweep[] = "sync_startup_sweep";
constexpr char kRepoRescanScheduler[] = "repo_rescan_scheduler";
constexpr char kAgentConfigResync[] = "agent_config_resync";
constexpr char kSessionExpiredSignal[] = "session_expired_signal";
constexpr char kUpdaterScheduler[] = "updater_scheduler";
constexpr char kJudgementPacketSweep[] = "judgement_packet_sweep";
constexpr char kSpecBackfill[] = "spec_backfill";

BootResult<void> bind_local_api(BootContext& context) {
    if (auto bound = bind_api_and_manifest(context.shell, context.state); !bound) {
        return std::unexpected(BootError(std::move(bound.error())));
    }
    return {};
}

// From here on the desktop commands and exit find the state.
BootResult<void> hand_over_state(BootContext& context) {
    context.shell.manage(context.state);
    if (context.gate.quit_requested.load(std::memory_order_seq_cst)) {
        context.state->exiting.store(true, std::memory_order_seq_cst);
    }
    return {};
}

BootResult<void> start_mcp_sidecar(BootContext& context) {
    // The gate question and the whole MCP server start happen inside the boot section, so that
    // exit either waits for a started process or finds that none was started.
    std::lock_guard section(context.gate.boot_section);
    if (auto ok = boot_step_allowed(context.gate, kSidecarGateStep); !ok) return ok;
    not_built("mcp_sidecar");
    return {};
}
}  // namespace

const std::vector<BootStep>& boot_steps() {
    static const std::vector<BootStep> steps = {
        {kChangeConsumer, 0, not_built_step<kChangeConsumer>},
        {kTopologySink, 1, not_built_step<kTopologySink>},
        {"local_api", 2, bind_local_api},
        {kSyncEventEmitter, std::nullopt, not_built_step<kSyncEventEmitter>},
        {kEntitiesChangedWorker, std::nullopt, not_built_step<kEntitiesChangedWorker>},
        {kSyncStartupSweep, 3, not_built_step<kSyncStartupSweep>},
        {kRepoRescanScheduler, 4, not_built_step<kRepoRescanScheduler>},
        {"hand_over_state", std::nullopt, hand_over_state},
        {kAgentConfigResync, std::nullopt, not_built_step<kAgentConfigResync>},
        {"mcp_sidecar", std::nullopt, start_mcp_sidecar},
        {kSessionExpiredSignal, std::nullopt, not_built_step<kSessionExpiredSignal>},
        {kUpdaterScheduler, 6, not_built_step<kUpdaterScheduler>},
        {kJudgementPacketSweep, std::nullopt, not_built_step<kJudgementPacketSweep>},
        {kSpecBackfill, 7, not_built_step<kSpecBackfill>},
    };
    return steps;
}

BootResult<void> run_boot_steps(BootContext& context) {
    for (const auto& step : boot_steps()) {
        if (step.gate_step) {
            if (auto ok = boot_step_allowed(context.gate, *step.gate_step); !ok) return ok;
        }
        if (auto ran = step.run(context); !ran) return ran;
    }
    return {};
}

}  // namespace kestrune::startup
