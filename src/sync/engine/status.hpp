// The sync status a shared project shows, its window event, and how a stored status reads for a
// project whose engine does not run.
//
// The five texts are `sync_state.status`'s; parsing is exact (case and spaces count). Writers use
// the connection the caller holds (an engine its own, others the main one under the labelled lock);
// a missing row is no error. The event "sync-status-changed" carries {"project_id","status"}.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync::engine {

// Sends a window event (name, JSON payload). Any thread; a failed send never reaches the caller.
using EventEmitter = std::function<void(std::string_view event, std::string payload_json)>;
using SharedEmitter = std::shared_ptr<const EventEmitter>;

inline constexpr std::string_view kSyncStatusChanged = "sync-status-changed";

enum class SyncStatus { Syncing, Connected, Offline, UpdateRequired, Revoked };

std::string_view sync_status_text(SyncStatus status);
std::optional<SyncStatus> parse_sync_status(std::string_view text);

// Sends the event with the members in key order; nothing without an emitter.
void emit_sync_status(const EventEmitter* emitter, std::string_view project_id, std::string_view status);

// Stores the status; when the statement succeeds (a row changed or not) the event follows.
Result<void> set_sync_status(db::Connection& connection, const EventEmitter* emitter, std::string_view project_id,
                             SyncStatus status);

// At an engine's requested stop: a stored syncing or connected becomes offline (with the event);
// any other text, or no row, stays. The status written, if any.
Result<std::optional<SyncStatus>> settle_status_on_stop(db::Connection& connection, const EventEmitter* emitter,
                                                        std::string_view project_id);

// What the page is shown: the stored text while the engine runs; otherwise syncing, connected and
// offline read "offline", and any other text stands as stored.
std::string effective_sync_status(std::string_view stored, bool engine_running);

// "{\"project_id\":…,\"status\":…}" and the like: a compact object of text members in key order.
std::string event_payload(std::initializer_list<std::pair<std::string_view, std::string_view>> members);

}  // namespace kestrune::sync::engine
