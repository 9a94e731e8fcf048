#include "manifest/manifest_sync.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "core/env_settings.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"
#include "logging/log.hpp"

namespace kestrune::manifest {
namespace {

// The port of the bound API listener, or none while unbound (or when its lock is poisoned).
std::optional<std::uint16_t> bound_api_port(app::AppState& state) {
    auto address = state.api_address.lock();
    if (!address || !**address || (**address)->port == 0) return std::nullopt;
    return (**address)->port;
}

}  // namespace

Result<std::vector<ManifestProject>> list_manifest_projects(db::Connection& connection) {
    auto rows = db::queries::list_project_tokens(connection);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<ManifestProject> projects;
    projects.reserve(rows->size());
    for (auto& row : *rows) {
        // Unknown adapter ids read as no hint; the project itself is still listed.
        std::optional<AdapterHint> hint;
        if (row.agent_adapter_id) hint = adapter_hint_from_name(*row.agent_adapter_id);
        projects.push_back(ManifestProject{std::move(row.id), std::move(row.mcp_token), hint});
    }
    return projects;
}

std::string current_gateway_url(const app::AppState& state) {
    if (auto url = core::env_text(kGatewayUrlVariable)) return *url;
    return state.gateway_url.value_or(std::string());
}

ManifestResult sync_from_state(app::AppState& state) {
    auto path = manifest_path();
    if (!path) return std::unexpected(ManifestError::home_unresolved());

    // A missing, unreadable or broken previous file only loses its start time and gateway address.
    std::optional<Manifest> previous;
    if (auto text = read_manifest_text(*path)) {
        if (auto parsed = parse_manifest(*text)) previous = std::move(*parsed);
    }

    const auto pid = static_cast<std::uint32_t>(::getpid());
    auto port = bound_api_port(state);
    if (!port) {
        logging::warn(kManifestLogTarget, "sync_from_state called before API server is bound; skipping manifest write");
        return {};
    }

    Manifest manifest;
    manifest.app.pid = pid;
    manifest.app.port = *port;
    if (previous && previous->app.pid == pid) {
        manifest.app.started_at = previous->app.started_at;
        manifest.gateway.url = previous->gateway.url;
    } else {
        manifest.app.started_at = std::chrono::system_clock::now();
        manifest.gateway.url = current_gateway_url(state);
    }

    if (!state.db) return std::unexpected(ManifestError::io(*path, "the main database is not open"));
    {
        auto locked = db::db_lock_guard(*state.db, kSyncLockHolder);
        if (locked.poisoned) return std::unexpected(ManifestError::lock_poisoned("db"));
        auto projects = list_manifest_projects(*locked.guard);
        if (!projects) return std::unexpected(ManifestError::io(*path, projects.error().payload_text()));
        manifest.projects = std::move(*projects);
    }  // the file write below never holds the database lock

    return write_manifest_json(*path, manifest);
}

}  // namespace kestrune::manifest
