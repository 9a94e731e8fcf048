// What the page needs to reach the local API (its address and secrets), the program's health at a
// glance and the MCP server's stop and restart. The address and secrets are copies of `AppState`
// fields; the MCP server's status, stop and restart are its supervisor's.
#include "ipc/command_groups.hpp"

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "core/poison_mutex.hpp"
#include "logging/log.hpp"
#include "services/auth/clerk_config.hpp"
#include "sidecar/sidecar_manager.hpp"
#include "sidecar/stop.hpp"
#include "sidecar/supervisor.hpp"
#include "util/json/writer.hpp"

namespace kestrune::ipc {

Outcome get_api_base(CommandCall& call) {
    auto state = call.app_state();
    if (!state) return fail(std::move(state.error()));
    logging::Span span("get_api_base");
    auto address = (*state)->api_address.lock();
    if (!address) return fail(AppError::internal(fmt::format("api_address lock poisoned: {}", core::kPoisonedLockText)));
    if (!**address) return fail(AppError::unavailable("API server has not bound yet"));
    return json_string("http://" + (**address)->to_string());
}

namespace {

// A supervisor command: `act` runs while the command holds the supervisor, inside the command's
// span; null, or the act's error.
Outcome act_on_sidecar(CommandCall& call, std::string_view command, Result<void> (*act)(sidecar::SidecarManager&)) {
    auto manager = call.sidecar_manager();
    if (!manager) return fail(std::move(manager.error()));
    logging::Span span(command);
    auto held = (*manager)->lock();
    if (!held) return fail(AppError::internal(fmt::format("failed to lock sidecar state: {}", core::kPoisonedLockText)));
    if (auto done = act(**held); !done) return fail(std::move(done.error()));
    return std::string("null");
}

}  // namespace

Outcome stop_sidecar(CommandCall& call) { return act_on_sidecar(call, "stop_sidecar", sidecar::retire_and_kill_sidecar); }

Outcome restart_sidecar(CommandCall& call) { return act_on_sidecar(call, "restart_sidecar", sidecar::restart_sidecar); }

// Presence tests only: no database is opened, locked or queried. Never fails once the objects
// are registered; a supervisor whose lock is poisoned reads as "unknown".
Outcome get_health_status(CommandCall& call) {
    auto state = call.app_state();
    if (!state) return fail(std::move(state.error()));
    auto manager = call.sidecar_manager();
    if (!manager) return fail(std::move(manager.error()));
    // The supervisor is held only for the read; a poisoned one reads as "unknown".
    std::optional<sidecar::SidecarStatus> status;
    if (auto held = (*manager)->lock()) status = sidecar::sidecar_status(*(*held)->status);
    util::json::Writer out;
    out.begin_object()
        .member("gateway_configured", (*state)->gateway_url.has_value())
        .member("auth_db_available", (*state)->auth_db != nullptr)
        .member("registry_db_available", (*state)->registry != nullptr)
        .member("clerk_configured", services::auth::clerk_frontend_api().has_value())
        .member("sidecar_status", status ? sidecar::sidecar_status_text(*status) : std::string_view("unknown"));
    // Why it failed, so a page opened after the failure can say it (the status event said it once).
    std::optional<std::string> reason;
    if (status && status->state == sidecar::SidecarState::Failed) reason = status->reason;
    out.member("sidecar_reason", reason).end_object();
    return out.take();
}

Outcome get_local_api_token(CommandCall& call) {
    auto state = call.app_state();
    if (!state) return fail(std::move(state.error()));
    return json_string((*state)->local_api_token);
}

Outcome get_ui_capability(CommandCall& call) {
    auto state = call.app_state();
    if (!state) return fail(std::move(state.error()));
    return json_string((*state)->ui_capability);
}

}  // namespace kestrune::ipc
