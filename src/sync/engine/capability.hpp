// The member's capability in a room ("viewer", "editor", "maintainer", exact text) kept in
// `sync_state.role_cache`, from which local writes are allowed or refused as read-only.
//
// On every connect the upgrade answer's X-Sync-Capability brings the copy up to date; a changed
// role is logged and announced as "sync-capability-changed" {"capability","project_id"}. An absent
// or unknown value, a missing row or an equal role changes nothing. Never fails to its caller: a
// failed read or write is logged (WARN) and the next connect tries again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sync/engine/status.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync::engine {

inline constexpr std::string_view kSyncCapabilityChanged = "sync-capability-changed";

bool is_capability(std::string_view text);

void apply_connect_capability(db::Connection& connection, const EventEmitter* emitter, std::string_view project_id,
                              const std::optional<std::string>& capability);

}  // namespace kestrune::sync::engine
