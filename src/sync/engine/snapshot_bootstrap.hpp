// Rebuilding a shared project's synced tables from an opened room snapshot, in one transaction on
// the engine's own connection: the snapshot's project must be one this device may bind to the
// room; its rows are written, local rows it lacks deleted (unless this device's unsent operations
// or the logged creates above it keep them), the room operations this device holds from after it
// laid back on top, unsent edits laid back over the result, the room's chain heads taken as hints
// (none older than the head this member verified of a device's chain),
// what is held at or below the floor dropped and the watermark raised. Whoever sealed it, what this
// member can tell is no operation's refuses it (snapshot_scope.hpp), as does leaving out rows the
// room's verified operations hold where this member holds the room up to the floor and the gateway
// names the sealer below a maintainer (otherwise the rows go as the room's deletions it missed;
// where it missed only numbers an earlier snapshot covered, those made before them). Either all of it commits or none (the write lock is taken at the start, so
// a page write meanwhile waits instead of failing the rebuild); a refused snapshot leaves only its
// integrity conflict ("snapshot:" and the sequence number), recorded once.
//
// After the commit: the "syncing" status event, the version-history events, the log record and
// the post-commit effects of every re-applied operation, all best effort.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "sync/engine/status.hpp"
#include "sync/wire/wire_records.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync::engine {

// The log target of what the engine does with the room's snapshots.
inline constexpr std::string_view kSnapshotLogTarget = "kestrune_lib::services::sync::engine::snapshot";

struct SnapshotBootstrapInputs {
    db::Connection& db;                  // the engine's main connection
    db::Connection* version_db;          // none: no history events
    std::filesystem::path data_dir;      // for the post-commit effects
    std::string_view engine_project_id;  // keys the project's `sync_state`
    const EventEmitter* emitter = nullptr;
    // The sealing member's role where the gateway names it (none: not named, as the snapshot
    // route of the room's gateway never does); a maintainer's word stands for the stamps and for
    // what only a maintainer may write (sync/engine/snapshot_scope.hpp).
    std::optional<std::string> sealer_capability{};
    // Keys what the engine holds back (the room's id); what waits at or below the floor goes.
    std::string room_id{};
    // The devices the organisation's list names: the snapshot covers whatever of theirs lies at
    // or below its floor, so each gets a hint of a chain head where this member holds none.
    std::vector<std::string> listed_devices{};
};

// The "id" of the first element of the snapshot's "project" rows, when it is text.
std::optional<std::string> snapshot_project_id(const wire::SnapshotState& state);

// The cause an earlier version recorded a refusal with (its conflict's `field`) when it waited for
// a maintainer's snapshot; stored refusals may still carry it.
inline constexpr std::string_view kSnapshotAwaitsMaintainer = "awaits_maintainer";

// Records the refusal of the snapshot at `upto_seq` (its integrity conflict, once, with `cause`
// when there is one) and gives it back; a database failure meanwhile is given instead.
AppError record_snapshot_refusal(db::Connection& connection, std::string_view engine_project_id, std::int64_t upto_seq,
                                 AppError refusal, std::optional<std::string_view> cause = std::nullopt);

Result<void> bootstrap_from_snapshot(const SnapshotBootstrapInputs& inputs, const wire::SnapshotState& state,
                                     std::int64_t upto_seq);

}  // namespace kestrune::sync::engine
