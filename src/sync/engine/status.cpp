/*
 * Turns sync statuses into their stored texts and back, stores a project's status and tells the
 * window of it. A change goes to the database first and to the emitter second, so a failed
 * statement sends no event. The wording for the page is worked out from the stored text and a flag
 * alone.
 */
#include "sync/engine/status.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_state.hpp"

namespace kestrune::sync::engine {

namespace {
// Stands in the enumerators' order, since both conversions take the index as the value: index 2 is
// "offline" and `SyncStatus::Offline`. A status added or moved in one must be in the other too.
constexpr std::array<std::string_view, 5> kTexts{"syncing", "connected", "offline", "update_required", "revoked"};
}

std::string_view sync_status_text(SyncStatus status) { return kTexts[static_cast<std::size_t>(status)]; }

std::optional<SyncStatus> parse_sync_status(std::string_view text) {
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
        if (kTexts[i] == text) return static_cast<SyncStatus>(i);
    }
    return std::nullopt;
}

std::string event_payload(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    // nlohmann's object keeps its keys sorted, which is the order window payloads are written in.
    nlohmann::json payload = nlohmann::json::object();
    for (const auto& [key, value] : members) payload[std::string(key)] = std::string(value);
    return payload.dump();
}

void emit_sync_status(const EventEmitter* emitter, std::string_view project_id, std::string_view status) {
    // A pointer to an empty function counts as no emitter too; calling one would throw.
    if (!emitter || !*emitter) return;
    (*emitter)(kSyncStatusChanged, event_payload({{"project_id", project_id}, {"status", status}}));
}

Result<void> set_sync_status(db::Connection& connection, const EventEmitter* emitter, std::string_view project_id,
                             SyncStatus status) {
    if (auto stored = db::queries::store_sync_status(connection, project_id, sync_status_text(status)); !stored) {
        return stored;
    }
    emit_sync_status(emitter, project_id, sync_status_text(status));
    return {};
}

Result<std::optional<SyncStatus>> settle_status_on_stop(db::Connection& connection, const EventEmitter* emitter,
                                                        std::string_view project_id) {
    auto stored = db::queries::read_sync_status(connection, project_id);
    if (!stored) return fail(std::move(stored.error()));
    if (!*stored) return std::optional<SyncStatus>{};
    const auto status = parse_sync_status(**stored);
    // A text that does not parse gives an empty optional, which differs from both values, so an
    // unknown status stays as stored.
    if (status != SyncStatus::Syncing && status != SyncStatus::Connected) return std::optional<SyncStatus>{};
    if (auto set = set_sync_status(connection, emitter, project_id, SyncStatus::Offline); !set) return fail(std::move(set.error()));
    return std::optional<SyncStatus>{SyncStatus::Offline};
}

std::string effective_sync_status(std::string_view stored, bool engine_running) {
    if (engine_running) return std::string(stored);
    // `Revoked` replaces an unknown text only to reach the default branch, which gives back the
    // stored text itself, not "revoked".
    switch (parse_sync_status(stored).value_or(SyncStatus::Revoked)) {
        case SyncStatus::Syncing:
        case SyncStatus::Connected:
        case SyncStatus::Offline: return std::string(sync_status_text(SyncStatus::Offline));
        default: return std::string(stored);
    }
}

}  // namespace kestrune::sync::engine
