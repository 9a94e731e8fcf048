/*
 * Starts the child process from a configuration, asks its health address for an answer, and
 * settles which ports the next child gets. Failures come back as values, an error or a port of 0,
 * and the caller decides what the status shows. Host hooks are tested before they are called, so
 * an unset one leads to a fallback. A port change keeps a fixed order: pick, check that the
 * generation still stands, store in the application state, rewrite the configurations.
 */
#include "sidecar/host.hpp"

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "net/http_client.hpp"
#include "platform/program_path.hpp"
#include "sidecar/log_bridge.hpp"
#include "sidecar/process.hpp"

namespace kestrune::sidecar {

namespace {

AppError helper_failed(std::string_view cause) {
    // `fmt::runtime` puts off the check of the text against its arguments, so a placeholder too
    // many in `kHelperFailedText` throws here instead of stopping the build.
    return AppError::other(fmt::format(fmt::runtime(kHelperFailedText), cause));
}

// A relative name is looked up beside the program, as it is installed.
Result<std::filesystem::path> resolve_binary(const std::string& binary_name) {
    const std::filesystem::path name(binary_name);
    if (name.is_absolute()) return name;
    auto exe = platform::current_exe();
    if (!exe) return fail(std::move(exe.error()));
    return exe->parent_path() / name;
}

}  // namespace

Result<LaunchedSidecar> launch_sidecar_process(const SidecarHost&, const SidecarConfig& config) {
    auto program = resolve_binary(config.binary_name);
    if (!program) {
        const std::string cause = program.error().payload_text();
        logging::debug(kHostLogTarget, "sidecar binary not found; dev builds: run 'cd sidecar && npm run build:sea'",
                       {{"error", cause}, {"binary", config.binary_name}});
        return fail(helper_failed(cause));
    }
    platform::ChildSpec spec{*program, sidecar_environment(config, current_env_inputs())};
    auto spawned = platform::spawn_child(spec);
    if (!spawned) {
        const std::string cause = spawned.error().payload_text();
        logging::debug(kHostLogTarget, "sidecar spawn failed at OS level", {{"error", cause}});
        return fail(helper_failed(cause));
    }
    return LaunchedSidecar{std::move(spawned->events), std::move(spawned->child)};
}

std::expected<void, std::string> health_probe(const SidecarHost& host, const std::string& address,
                                              std::stop_token stop) {
    net::HttpClientRequest request;
    request.method = "GET";
    request.url = address;
    request.timeout = host.probe_timeout;
    request.stop = std::move(stop);
    auto answered = net::http_request(request);
    if (!answered) return std::unexpected(answered.error().payload_text());
    // The whole 2xx range passes, despite the wording of the error: 204 is a success, while 404
    // yields "non-200 status 404 Not Found".
    if (answered->status >= 200 && answered->status <= 299) return {};
    const std::string_view reason = net::status_reason(answered->status);
    return std::unexpected(
        fmt::format("non-200 status {} {}", answered->status, reason.empty() ? "<unknown status code>" : reason));
}

std::uint16_t repick_port_and_resync(const SidecarHost& host, std::uint16_t old_port, std::uint16_t health_port,
                                     const std::function<bool()>& is_current) {
    const std::uint16_t port = host.pick_port ? host.pick_port(health_port) : 0;
    if (port == 0) {
        logging::error(kSidecarLogTarget, "port re-pick resolved to 0 (no usable loopback port); keeping previous port",
                       {{"old_port", old_port}});
        return 0;
    }
    // Asked after the pick, which may take time, and before the first write, so a generation
    // retired by now leaves the stored port and the configurations alone.
    if (!is_current()) {
        logging::info(kSidecarLogTarget, "port re-pick superseded by stop/restart; configs left unchanged");
        return 0;
    }
    logging::warn(kSidecarLogTarget, "sidecar reported port in use; re-picking port and re-syncing configs",
                  {{"old_port", old_port}, {"new_port", port}});
    // Without the state neither the stored port nor the configurations change, yet the port is
    // still returned, so the caller restarts the child on it.
    auto state = host.app_state ? host.app_state() : nullptr;
    if (!state) {
        logging::warn(kSidecarLogTarget, "AppState unavailable; skipped resync after port change");
        return port;
    }
    // Stored ahead of the rewrite, so whatever reads the port from the state meanwhile finds the
    // new one.
    state->mcp_http_port.store(port);
    const ResyncOutcome outcome = host.resync_all ? host.resync_all(*state, port) : ResyncOutcome{};
    logging::info(kSidecarLogTarget, "re-synced agent configs after port change",
                  {{"resynced", outcome.resynced},
                   {"warnings", static_cast<std::uint64_t>(outcome.warnings.size())},
                   {"new_port", port}});
    for (const auto& warning : outcome.warnings) logging::warn(kSidecarLogTarget, "resync warning", {{"warning", warning}});
    return port;
}

std::uint16_t fresh_health_port(const SidecarHost& host, std::uint16_t health_port, std::uint16_t mcp_port) {
    if (health_port == 0) return 0;
    // Without a renewer, a health port of 6001 stays when the MCP port is 6002, but becomes 0 when
    // the MCP port is 6001 too.
    if (host.renew_health_port) return host.renew_health_port(mcp_port);
    // Without a fresh port, checks the child cannot pass are worse than none.
    return health_port == mcp_port ? 0 : health_port;
}

}  // namespace kestrune::sidecar
