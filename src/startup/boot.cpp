#include "startup/boot.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>

#include <unistd.h>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "api/local_token.hpp"
#include "app/builtin_config.hpp"
#include "core/env_settings.hpp"
#include "core/thread.hpp"
#include "core/worker.hpp"
#include "db/health.hpp"
#include "db/page_resize_progress.hpp"
#include "db/registry/registry_identity.hpp"
#include "logging/log.hpp"
#include "manifest/manifest.hpp"
#include "manifest/manifest_guard.hpp"
#include "manifest/manifest_sync.hpp"
#include "manifest/mcp_port.hpp"
#include "net/http_server.hpp"
#include "platform/fs.hpp"
#include "shell/shell.hpp"
#include "sidecar/staging.hpp"
#include "startup/api_handler.hpp"
#include "startup/app_state_assembly.hpp"
#include "startup/boot_services.hpp"
#include "startup/disk_room.hpp"
#include "startup/opening_api.hpp"
#include "startup/start_hook_journal.hpp"

namespace kestrune::startup {

namespace {

constexpr const char* kBootTarget = "kestrune_lib::startup::boot";
constexpr const char* kStartupTarget = "kestrune_lib::startup";
constexpr const char* kApiTarget = "kestrune_lib::api";
constexpr const char* kLoopbackHost = "127.0.0.1";
constexpr const char* kApiPortFileName = "api.port";
constexpr std::string_view kBootThreadName = "kestrune-boot";
// How long a failure the page must show waits for a page to ask for it before the program ends.
constexpr std::chrono::seconds kFailureShownWait{30};

std::atomic<bool> g_start_recorded{false};
std::chrono::steady_clock::time_point g_process_start;
std::once_flag g_start_once;

std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Keeps the local API server and its opening handler alive for the life of the process (the
// server is never stopped at exit).
struct LocalApiServer {
    std::unique_ptr<net::HttpServer> server;
    std::shared_ptr<OpeningApi> opening;
};

void write_boot_manifest(const std::filesystem::path& path, const app::SocketAddress& address, std::string gateway_url) {
    manifest::Manifest record;
    record.schema_version = manifest::kManifestSchemaVersion;
    record.app.pid = static_cast<std::uint32_t>(::getpid());
    record.app.port = address.port;
    record.app.started_at = std::chrono::system_clock::now();
    record.gateway.url = std::move(gateway_url);
    if (auto written = manifest::write_manifest_json(path, record)) {
        logging::info(kStartupTarget, "", {{"event", "manifest.written"}, {"port", address.port},
                                           {"app_pid", record.app.pid}, {"path", path.string()}});
    } else {
        logging::error(kStartupTarget, "", {{"event", "manifest.write_failed"}, {"error", written.error().to_string()},
                                            {"path", path.string()}});
    }
}

// The manifest guard runs as a worker of the shell's worker set, which the exit teardown stops.
void start_guard(shell::Shell& shell, const std::shared_ptr<app::AppState>& state) {
    auto path = manifest::manifest_path();
    if (!path) {
        logging::warn(kStartupTarget, "home dir unresolved; manifest guard not started");
        return;
    }
    auto workers = shell.state<core::WorkerSet>();
    if (!workers) {
        logging::warn(kStartupTarget, "worker set not managed; manifest guard not started");
        return;
    }
    if (auto started = manifest::start_manifest_guard(*workers, *path, state, manifest::guard_period()); !started) {
        logging::error(kStartupTarget, "manifest guard could not start", {{"error", started.error().to_string()}});
    }
}

}  // namespace

void record_process_start() {
    std::call_once(g_start_once, [] {
        g_process_start = std::chrono::steady_clock::now();
        g_start_recorded.store(true, std::memory_order_release);
    });
}

std::optional<std::uint64_t> elapsed_since_start_ms() {
    if (!g_start_recorded.load(std::memory_order_acquire)) return std::nullopt;
    return whole_ms_since(g_process_start);
}

namespace {

// The port the API listened on last, kept beside the manifest: the page's address (and with it the
// page's stored project choice, which belongs to the address) stays the same across restarts.
std::optional<std::filesystem::path> remembered_port_file() {
    auto manifest = manifest::manifest_path();
    if (!manifest) return std::nullopt;
    return manifest->parent_path() / kApiPortFileName;
}

std::uint16_t remembered_port() {
    const auto file = remembered_port_file();
    if (!file) return 0;
    auto text = platform::read_file(*file);
    if (!text) return 0;
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), port);
    if (error != std::errc{} || end != text->data() + text->size() || port == 0 || port > 65535) return 0;
    return static_cast<std::uint16_t>(port);
}

void remember_port(std::uint16_t port) {
    const auto file = remembered_port_file();
    if (!file) return;
    if (auto written = platform::write_file_atomic(*file, std::to_string(port)); !written) {
        logging::warn(kStartupTarget, "could not remember the API port", {{"error", written.error().to_string()}});
    }
}

// The API's connection limits: a head's deadline, a kept-alive connection's idle deadline and the
// connection cap (0: from the open-file limit). Settings so that tests need not wait them out.
constexpr std::string_view kHeadTimeoutVariable = "KESTRUNE_API_HEAD_TIMEOUT_MS";
constexpr std::string_view kIdleTimeoutVariable = "KESTRUNE_API_IDLE_TIMEOUT_MS";
constexpr std::string_view kMaxConnectionsVariable = "KESTRUNE_API_MAX_CONNECTIONS";
constexpr std::uint64_t kLongestConnectionDeadlineMs = 3600ULL * 1000;

std::optional<std::uint64_t> positive_up_to(std::string_view text, std::uint64_t most) {
    auto value = core::parse_unsigned_setting(text);
    if (!value || *value == 0 || *value > most) return std::nullopt;
    return value;
}

std::chrono::milliseconds deadline_setting(std::string_view variable, std::chrono::milliseconds fallback) {
    return std::chrono::milliseconds(core::env_setting<std::uint64_t>(
        variable, static_cast<std::uint64_t>(fallback.count()),
        [](std::string_view text) { return positive_up_to(text, kLongestConnectionDeadlineMs); }));
}

net::ServerOptions api_server_options() {
    net::ServerOptions options;
    options.host = kLoopbackHost;
    options.head_timeout = deadline_setting(kHeadTimeoutVariable, net::kHeadTimeout);
    options.idle_timeout = deadline_setting(kIdleTimeoutVariable, net::kIdleTimeout);
    options.max_connections = static_cast<std::size_t>(core::env_setting<std::uint64_t>(
        kMaxConnectionsVariable, 0,
        [](std::string_view text) { return positive_up_to(text, std::numeric_limits<std::uint32_t>::max()); }));
    return options;
}

}  // namespace

struct LocalApi {
    app::SocketAddress address;
    std::shared_ptr<OpeningApi> opening;
};

Result<std::shared_ptr<LocalApi>> listen_first(shell::Shell& shell, std::string local_token,
                                               const std::filesystem::path& data_dir) {
    auto opening = std::make_shared<OpeningApi>(shell, std::move(local_token),
                                                data_dir / kDataFolderName / kStartHookJournalName);
    if (auto workers = shell.state<core::WorkerSet>()) opening->pass_on_with(*workers);
    net::ServerOptions options = api_server_options();
    // The port of the last run first; an OS-assigned one only when that one is taken.
    options.port = remembered_port();
    // Bound now, accepting only once the manifest names it, so that no caller ever reaches a
    // listener the program cannot yet describe.
    auto server = net::HttpServer::bind(opening->handler(), options);
    if (!server && options.port != 0) {
        logging::info(kStartupTarget, "the API port of the last run is taken; binding an OS-assigned port",
                      {{"port", options.port}});
        options.port = 0;
        server = net::HttpServer::bind(opening->handler(), options);
    }
    if (!server) {
        logging::error(kStartupTarget, "API listener bind failed; aborting", {{"error", server.error().to_string()}});
        return fail(AppError::other(server.error().to_string()));
    }
    auto api = std::make_shared<LocalApi>();
    api->address = app::SocketAddress{(*server)->host(), (*server)->port()};
    logging::info(kStartupTarget, "API server bound to OS-assigned port", {{"address", api->address.to_string()}});
    remember_port(api->address.port);
    opening->listening_at("http://" + api->address.to_string());

    // Before the databases open: a hook command finds the port while a long conversion runs. The
    // state's fuller manifest follows once it exists.
    if (auto path = manifest::manifest_path()) {
        write_boot_manifest(*path, api->address, core::env_text(manifest::kGatewayUrlVariable).value_or(std::string()));
    } else {
        logging::warn(kStartupTarget, "home dir unresolved; manifest.json not written (sidecars cannot discover)");
    }
    (*server)->start_accepting();
    api->opening = opening;
    shell.manage(std::make_shared<LocalApiServer>(LocalApiServer{std::move(*server), opening}));
    logging::info(kApiTarget, "API server accepting connections", {{"local_addr", api->address.to_string()}});
    shell.api_bound(api->address);
    return api;
}

Result<void> open_local_api(shell::Shell& shell, const std::shared_ptr<app::AppState>& state, LocalApi& api) {
    const app::SocketAddress address = api.address;
    {
        auto slot = state->api_address.lock();
        if (!slot) {
            logging::error(kStartupTarget, "api_address mutex poisoned at startup; aborting",
                           {{"error", std::string(core::kPoisonedLockText)}});
            api.opening->abandon();
            return fail(AppError::other(fmt::format("api_address lock poisoned: {}", core::kPoisonedLockText)));
        }
        **slot = address;
    }

    if (auto path = manifest::manifest_path()) write_boot_manifest(*path, address, manifest::current_gateway_url(*state));

    if (auto synced = manifest::sync_from_state(*state); !synced) {
        logging::warn(kStartupTarget, "eager manifest sync at boot failed (non-fatal)", {{"error", synced.error().to_string()}});
    }

    start_guard(shell, state);

    api.opening->open(local_api_handler(shell, state), state->hook_admission, state->db);
    logging::info(kApiTarget, "API router serving", {{"local_addr", address.to_string()}});
    return {};
}

namespace {

// A failure on a disk without room is named as the full disk, and the page is to show it.
AppError named_if_disk_full(BootGate& gate, const std::filesystem::path& data_dir, AppError error) {
    auto named = disk_full_error(data_dir, error);
    if (!named) return error;
    gate.failure_for_page.store(true);
    return std::move(*named);
}

}  // namespace

BootResult<BootReady> run_boot(const std::shared_ptr<shell::Shell>& shell, BootGate& gate) {
    const manifest::McpPortChoice port = manifest::pick_mcp_port();

    auto data_dir = app_data_dir(shell->context().config.identifier);
    if (!data_dir) return std::unexpected(BootError(AppError::other(data_dir.error().payload_text())));

    // The local API listens before the databases open: their opening may convert a large file.
    auto home = home_data_dir();
    if (!home) return std::unexpected(BootError(std::move(home.error())));
    auto local_token = api::load_or_create_local_token(*home);
    if (!local_token) return std::unexpected(BootError(std::move(local_token.error())));
    auto api = listen_first(*shell, std::move(*local_token), *data_dir);
    if (!api) return std::unexpected(BootError(std::move(api.error())));
    // Whatever ends the boot before the router serves, held requests are answered (a no-op once open).
    struct EndHeldWaits {
        std::shared_ptr<LocalApi> api;
        ~EndHeldWaits() { api->opening->abandon(); }
    } end_held_waits{*api};

    SidecarLocator locator = [] {
        auto found = sidecar::locate_sidecar_binary(sidecar::sidecar_search_roots());
        return found ? std::optional<std::filesystem::path>(std::move(*found)) : std::nullopt;
    };
    auto assembled = assemble_app_state(*data_dir, std::move(locator), port.port);
    if (!assembled) {
        // `backup_path` is always present (empty when there is no backup) so every record has one shape.
        for (const auto& finding : db::take_startup_health_report()) {
            logging::error(kBootTarget, "db corruption detected during startup; aborting",
                           {{"database", finding.database},
                            {"backup_path", finding.backup_path.value_or(std::string())},
                            {"error", finding.error}});
        }
        return std::unexpected(BootError(named_if_disk_full(gate, *data_dir / kDataFolderName, std::move(assembled.error()))));
    }
    std::shared_ptr<app::AppState> state = std::move(assembled->state);

    db::registry::load_cached_identity(state->registry.get());

    BootContext context{shell, gate, std::move(state), port.port, port.changed};
    context.api = *api;
    if (auto ran = run_boot_steps(context); !ran) {
        if (const AppError* failed = ran.error().app_error()) {
            return std::unexpected(BootError(named_if_disk_full(gate, *data_dir / kDataFolderName, *failed)));
        }
        return std::unexpected(std::move(ran.error()));
    }
    return BootReady{db::take_startup_health_report(), db::take_page_resize_no_room(), (*api)->opening->counts()};
}

void boot_thread(std::shared_ptr<shell::Shell> shell, std::shared_ptr<BootGate> gate) {
    const auto started = std::chrono::steady_clock::now();
    BootResult<BootReady> result = std::unexpected(BootError::quitting());
    try {
        result = run_boot(shell, *gate);
    } catch (...) {
        // A failure that escaped the pipeline is a panic of this thread: reported like any other,
        // with no record of boot's own.
        core::report_current_panic(kBootThreadName);
        gate->publish_failed("boot thread panicked");
        shell->exit(1);
        return;
    }
    if (result) {
        if (auto total = elapsed_since_start_ms()) {
            logging::info(kBootTarget, "boot complete", {{"boot_ms", whole_ms_since(started)}, {"total_ms", *total}});
        } else {
            logging::info(kBootTarget, "boot complete", {{"boot_ms", whole_ms_since(started)}});
        }
        gate->publish_ready(std::move(*result));
        return;
    }
    const std::string reason = result.error().to_string();
    logging::error(kBootTarget, "boot stopped", {{"reason", reason}});
    gate->publish_failed(reason);
    if (result.error().is_quitting()) return;
    // The page asks for the outcome as soon as it has loaded: it is given the time to, and says it.
    if (gate->failure_for_page.load() && !gate->wait_failure_read(kFailureShownWait)) {
        logging::info(kBootTarget, "no page asked why the start stopped; exiting");
    }
    shell->exit(1);
}

void spawn_boot_thread(std::shared_ptr<shell::Shell> shell, std::shared_ptr<BootGate> gate) {
    auto spawned = core::spawn_detached_thread(kBootThreadName, core::default_thread_stack_bytes(),
                                               [shell, gate] { boot_thread(shell, gate); });
    if (!spawned) {
        const std::string why = spawned.error().payload_text();
        logging::error(kBootTarget, "could not spawn the boot thread; aborting", {{"error", why}});
        gate->publish_failed(fmt::format("could not spawn the boot thread: {}", why));
        shell->exit(1);
    }
}

}  // namespace kestrune::startup
