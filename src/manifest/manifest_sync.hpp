// Rebuilding the manifest from the running program's state and the main database.
//
// `sync_from_state` is synchronous and short: one query under the labelled database lock, then one
// small file write after the lock is released. It may run on several threads at once; the last
// rename wins. Callers treat a failure as non-fatal and log it under their own message.
#pragma once

#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "manifest/manifest.hpp"

namespace kestrune::app {
struct AppState;
}
namespace kestrune::db {
class Connection;
}

namespace kestrune::manifest {

inline constexpr const char* kSyncLockHolder = "manifest::sync_from_state";
inline constexpr std::string_view kGatewayUrlVariable = "KESTRUNE_GATEWAY_URL";

// Every project's id, MCP token and adapter hint in id order; the caller holds the database lock.
// An unknown or NULL adapter id gives no hint. The first database error fails the whole list.
Result<std::vector<ManifestProject>> list_manifest_projects(db::Connection& connection);

// Writes the manifest of this process: its pid, the bound API port, the start time and gateway
// address (kept from a previous file of the same pid), and every project. Succeeds without writing
// (after a WARN) while the API listener is not bound yet.
ManifestResult sync_from_state(app::AppState& state);

// The gateway address a fresh manifest names: KESTRUNE_GATEWAY_URL when set, non-empty and valid,
// else the state's configured address, else empty.
std::string current_gateway_url(const app::AppState& state);

}  // namespace kestrune::manifest
