// What the page's sync badge shows for one shared project: the status as shown (a stopped engine's
// stale "syncing"/"connected" reads "offline"), the watermark, the operations not yet acknowledged,
// the pending conflicts, the operations of the room held back and why, the cached role, the
// room's id, and why it is offline when the run knows. Read under the main database's
// labelled lock "sync_status::get_sync_status"; a project without a `sync_state` row is not found
// ("project <id> is not synced (no sync_state row)").
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class DbMutex;
}
namespace kestrune::sync {
class EngineRegistry;
}

namespace kestrune::sync::engine {

inline constexpr char kGetSyncStatusLabel[] = "sync_status::get_sync_status";

// Causes and the actions that cure them: the room is asked again for what is held
// ("ask_again"), the room's snapshot is fetched again ("take_snapshot"), the outbox is sent again
// ("send_again"). Each is a new session of the engine (the reconnect route).
inline constexpr std::string_view kOutOfStepHeld = "held";
inline constexpr std::string_view kOutOfStepSnapshotRefused = "snapshot_refused";
// Rows a snapshot the room did not name a maintainer's left out that the room's log does not hold.
inline constexpr std::string_view kOutOfStepAwaitsMaintainer = "awaits_maintainers_snapshot";
inline constexpr std::string_view kOutOfStepOutboxStranded = "outbox_stranded";
// This device's changes the room refused for good that stand here only (a create whose row is
// here, a delete whose row is gone, a domain change): no action of the engine cures them (""),
// the developer undoes them here.
inline constexpr std::string_view kOutOfStepRefusedChange = "refused_change";
// The room named a head above an operation this member has not taken (lost, late, left out of a
// backfill); the engine asks again from below it by itself, and "ask_again" does so at once.
inline constexpr std::string_view kOutOfStepMissing = "missing";
struct OutOfStep {
    std::string cause;
    std::string text;
    std::string action;
};
// Unsent operations this old are stranded.
inline constexpr std::chrono::seconds kOutboxStrandedAfter{120};

// Why an engine is offline whatever it tries in this run: the keyring that holds this device's
// keys is out of the run's reach ("device_keys_out_of_reach").
inline constexpr std::string_view kOfflineDeviceKeysOutOfReach = "device_keys_out_of_reach";
// The room offers a snapshot it does not name a maintainer's that this member refused, as nothing
// here can check it ("awaits_maintainers_snapshot"): it waits for a maintainer's, or the room's
// log. A room may name no sealer's role at all, for a maintainer's own snapshot too, so the words
// never call the sealer an editor.
inline constexpr std::string_view kOfflineAwaitsMaintainersSnapshot = "awaits_maintainers_snapshot";
inline constexpr std::string_view kAwaitsMaintainersSnapshotText =
    "waiting for a maintainer's snapshot: the room offers one it does not name a maintainer's, which this member cannot "
    "check against the room's log";
struct OfflineReason {
    std::string cause;
    std::string text;
};

struct SyncStatusView {
    std::string status;
    std::int64_t last_seq = 0;
    std::int64_t pending_ops = 0;
    std::int64_t conflict_count = 0;
    // Operations of the room not taken in yet that may be later (held_ops.hpp), and in words the
    // reason the earliest of them waits for; none when nothing is held.
    std::int64_t held_ops = 0;
    std::optional<std::string> held_reason;
    std::string role_cache;
    std::string cloud_project_id;
    // The engine waits to try again (after a failure, or while access is revoked) until then.
    std::optional<std::chrono::system_clock::time_point> next_retry_at;
    // What keeps the project out of step with its room, each in words with the action that cures
    // it; `in_step`: connected with none of them and nothing held, so `last_seq` is the room's head
    // with every operation below it taken in: the only state the page calls synced.
    std::vector<OutOfStep> out_of_step;
    bool in_step = false;
    // Offline: what keeps the engine from the room in this run, when that is known.
    std::optional<OfflineReason> offline_reason;
};

Result<SyncStatusView> read_sync_status_view(const std::shared_ptr<db::DbMutex>& db, EngineRegistry* registry,
                                             const std::string& project_id);

}  // namespace kestrune::sync::engine
