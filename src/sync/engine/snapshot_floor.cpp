#include "sync/engine/snapshot_floor.hpp"

namespace kestrune::sync::engine {

Result<SnapshotFloorStep> take_room_snapshot(SnapshotFloorInputs& inputs, std::int64_t floor, std::uint32_t& retries) {
    inputs.fetch.floor = floor;
    auto envelope = fetch_room_snapshot(inputs.fetch);
    if (!envelope) return fail(envelope.error());
    if (!*envelope) {
        if (++retries > kSnapshotRetryBudget) {
            return fail(AppError::other("sync bootstrap: X-Sync-Snapshot-Seq mismatch exceeded retry budget"));
        }
        return SnapshotFloorStep{SnapshotAskAgain{}};
    }
    auto opened = open_room_snapshot(inputs.crypto, inputs.fetch.cloud_project_id, floor, **envelope);
    if (!opened && opened.error().kind == seal::ConflictKind::UnknownDevice && inputs.refresh_roster) {
        inputs.refresh_roster();
        opened = open_room_snapshot(inputs.crypto, inputs.fetch.cloud_project_id, floor, **envelope);
    }
    if (!opened) {
        return fail(AppError::other(std::string("sync bootstrap: snapshot failed verification: ") +
                                    std::string(seal::conflict_kind_code(opened.error().kind))));
    }
    if (auto rebuilt = bootstrap_from_snapshot(inputs.bootstrap, *opened, floor); !rebuilt) return fail(rebuilt.error());
    retries = 0;
    return SnapshotFloorStep{SnapshotRebuilt{std::move(*opened)}};
}

}  // namespace kestrune::sync::engine
