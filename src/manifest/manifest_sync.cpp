#include "manifest/manifest_sync.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "app/env_settings.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"

namespace kestrune::manifest {
namespace {

constexpr std::string_view kProjectsQuery = "SELECT id, mcp_token, agent_adapter_id FROM project ORDER BY id";

Result<std::string> text_column(db::Statement& row, int index) {
    if (row.column_type(index) != db::ColumnType::Text) {
        return fail(app::DbError{0, 0, fmt::format("invalid column type at index {}: expected text", index)});
    }
    return row.column_text(index);
}

// The port of the bound API listener, or none while unbound (or when its lock is poisoned).
std::optional<std::uint16_t> bound_api_port(app::AppState& state) {
    auto address = state.api_address.lock();
    if (!address || !**address || (**address)->port == 0) return std::nullopt;
    return (**address)->port;
}

}  // namespace

Result<std::vector<ManifestProject>> list_manifest_projects(db::Connection& connection) {
    auto statement = connection.prepare(kProjectsQuery);
    if (!statement) return fail(statement.error());
    std::vector<ManifestProject> projects;
    for (;;) {
        auto has_row = statement->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) break;
        auto id = text_column(*statement, 0);
        if (!id) return fail(id.error());
        auto token = text_column(*statement, 1);
        if (!token) return fail(token.error());
        ManifestProject project{std::move(*id), std::move(*token), std::nullopt};
        if (!statement->column_is_null(2)) {
            auto adapter_id = text_column(*statement, 2);
            if (!adapter_id) return fail(adapter_id.error());
            project.adapter_hint = adapter_hint_from_name(*adapter_id);
        }
        projects.push_back(std::move(project));
    }
    return projects;
}

std::string current_gateway_url(const app::AppState& state) {
    if (auto url = app::env_text(kGatewayUrlVariable)) return *url;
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
