#include "sync/engine/snapshot_floor.hpp"

#include <fmt/format.h>

#include "db/queries/sync_awaited_rows.hpp"

namespace kestrune::sync::engine {

Result<SnapshotFloorStep> take_opened_snapshot(SnapshotBootstrapInputs& bootstrap, const seal::CryptoContext& crypto,
                                               OpenedSnapshot opened, std::int64_t floor) {
    // Verified, so its device did seal it; a member that may not write the project cannot take
    // the others' rows with it. Nothing is written: the rows and the watermark stay, and the next
    // hello asks the room again (another member may answer).
    if (opened.sealer_capability == std::optional<std::string>("viewer")) {
        return fail(record_snapshot_refusal(
            bootstrap.db, bootstrap.engine_project_id, floor,
            AppError::forbidden(fmt::format("NOT_PERMITTED: snapshot at seq {} was sealed by device {}, whose member "
                                            "is a viewer of the project and may not write it",
                                            floor, opened.sealer_device))));
    }
    bootstrap.sealer_capability = opened.sealer_capability;
    bootstrap.listed_devices.clear();
    for (const auto& [device, key] : crypto.roster) {
        if (device != crypto.device_id) bootstrap.listed_devices.push_back(device);
    }
    if (auto rebuilt = bootstrap_from_snapshot(bootstrap, opened.state, floor); !rebuilt) return fail(rebuilt.error());
    // The snapshot holds every row of the room up to its floor: nothing an earlier editor's part
    // left out waits any longer.
    if (auto settled = db::queries::settle_awaited_rows(bootstrap.db, bootstrap.engine_project_id); !settled) {
        return fail(settled.error());
    }
    return SnapshotFloorStep{SnapshotRebuilt{std::move(opened.state)}};
}

Result<SnapshotFloorStep> take_room_snapshot(SnapshotFloorInputs& inputs, std::int64_t floor, std::uint32_t& retries) {
    inputs.fetch.floor = floor;
    auto fetched = fetch_room_snapshot(inputs.fetch);
    if (!fetched) return fail(fetched.error());
    if (!*fetched) {
        if (++retries > kSnapshotRetryBudget) {
            return fail(AppError::other("sync bootstrap: X-Sync-Snapshot-Seq mismatch exceeded retry budget"));
        }
        return SnapshotFloorStep{SnapshotAskAgain{}};
    }
    const wire::SnapshotEnvelope& envelope = (*fetched)->envelope;
    auto opened = open_room_snapshot(inputs.crypto, inputs.fetch.cloud_project_id, floor, envelope);
    if (!opened && opened.error().kind == seal::ConflictKind::UnknownDevice && inputs.refresh_roster) {
        inputs.refresh_roster();
        opened = open_room_snapshot(inputs.crypto, inputs.fetch.cloud_project_id, floor, envelope);
    }
    if (!opened) {
        return fail(AppError::other(std::string("sync bootstrap: snapshot failed verification: ") +
                                    std::string(seal::conflict_kind_code(opened.error().kind))));
    }
    auto step = take_opened_snapshot(inputs.bootstrap, inputs.crypto,
                                     OpenedSnapshot{std::move(*opened), (*fetched)->sealer_capability, envelope.device_id}, floor);
    if (step && std::holds_alternative<SnapshotRebuilt>(*step)) retries = 0;
    return step;
}

}  // namespace kestrune::sync::engine
